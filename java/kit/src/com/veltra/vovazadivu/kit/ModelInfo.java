package com.veltra.vovazadivu.kit;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Optional facts about a model class for its model description. Without it the model is
 * named after the class's simple name and has no default experiment.
 */
@Documented
@Retention(RetentionPolicy.RUNTIME)
@Target(ElementType.TYPE)
public @interface ModelInfo {
    /** Model name; empty: the class's simple name. */
    String name() default "";

    String description() default "";

    String author() default "";

    String version() default "";

    /** Default experiment; NaN leaves a value out. */
    double startTime() default Double.NaN;

    double stopTime() default Double.NaN;

    double stepSize() default Double.NaN;
}
