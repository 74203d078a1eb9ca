package com.veltra.vovazadivu.kit;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Marks a {@code double} field as an output of the model. The model writes it in
 * {@link Model#initialise()} and {@link Model#step(double, double)}; the host reads it after
 * initialisation and after every step.
 *
 * <p>With {@link #settableStart()} the field's value after construction is the output's start
 * value, and a host may set another one before initialisation: the model then starts from it
 * (a state such as a position). Without it the host cannot set the output, and the model
 * description offers no start value.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.FIELD)
public @interface Output {
    /** Unit, for example "m/s"; empty for none. */
    String unit() default "";

    /** One line for the host's variable browser; empty for none. */
    String description() default "";

    /** Whether a host may set the start value before initialisation. */
    boolean settableStart() default false;
}
