package com.veltra.vovazadivu.kit;

/** When a host may change a {@link Parameter}. */
public enum Variability {
    /** Before initialisation only. */
    FIXED,
    /** Before initialisation and between steps. */
    TUNABLE
}
