package com.veltra.vovazadivu.kit;

/**
 * Thrown by a model to refuse a call with a reason. The kit answers the host's call with a
 * failure and hands the message, prefixed with the call and instance, to the host's log.
 * Any other exception from a model hook fails the call too, described by its type, message
 * and the model's line that threw it.
 */
public class ModelException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public ModelException(String message) {
        super(message);
    }

    public ModelException(String message, Throwable cause) {
        super(message, cause);
    }
}
