package com.veltra.vovazadivu.kit;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Marks a {@code double} field as a parameter of the model. The field's value after
 * construction is the start value. A host may set a parameter before initialisation; a
 * {@link Variability#TUNABLE} one also between steps, which the kit writes into the field
 * before the next {@link Model#step(double, double)}.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.FIELD)
public @interface Parameter {
    /** Unit, for example "kg"; empty for none. */
    String unit() default "";

    /** One line for the host's variable browser; empty for none. */
    String description() default "";

    /** Whether the host may change the parameter during the run. */
    Variability variability() default Variability.FIXED;
}
