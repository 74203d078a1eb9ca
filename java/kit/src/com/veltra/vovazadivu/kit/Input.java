package com.veltra.vovazadivu.kit;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Marks a {@code double} field as an input of the model. The field's value after construction
 * is the start value; the kit writes what the host sets before each step, so
 * {@link Model#step(double, double)} reads the step's inputs from the field.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.FIELD)
public @interface Input {
    /** Unit, for example "N"; empty for none. */
    String unit() default "";

    /** One line for the host's variable browser; empty for none. */
    String description() default "";
}
