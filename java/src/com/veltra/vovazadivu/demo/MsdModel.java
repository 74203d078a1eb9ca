package com.veltra.vovazadivu.demo;

import com.veltra.vovazadivu.kit.Input;
import com.veltra.vovazadivu.kit.Model;
import com.veltra.vovazadivu.kit.ModelException;
import com.veltra.vovazadivu.kit.ModelInfo;
import com.veltra.vovazadivu.kit.Output;
import com.veltra.vovazadivu.kit.Parameter;
import com.veltra.vovazadivu.kit.Variability;

/**
 * The demo mass-spring-damper written with the kit,
 * {@code mass * x'' = force - damping * x' - stiffness * x}. Position and velocity are the
 * state: a host may set their start values. Damping may change during the run.
 */
@ModelInfo(name = "MassSpringDamper", description = "Mass-spring-damper driven by a force",
        startTime = 0, stopTime = 10, stepSize = 0.01)
public final class MsdModel extends Model {
    @Output(unit = "m", description = "Position of the mass", settableStart = true)
    double position = MsdParameters.DEFAULT_X0;

    @Output(unit = "m/s", description = "Velocity of the mass", settableStart = true)
    double velocity = MsdParameters.DEFAULT_V0;

    @Input(unit = "N", description = "Force acting on the mass")
    double force;

    @Parameter(unit = "kg", description = "Mass")
    double mass = MsdParameters.DEFAULT_MASS;

    @Parameter(unit = "N/m", description = "Spring stiffness")
    double stiffness = MsdParameters.DEFAULT_STIFFNESS;

    @Parameter(unit = "N.s/m", description = "Viscous damping", variability = Variability.TUNABLE)
    double damping = MsdParameters.DEFAULT_DAMPING;

    @Override
    protected void initialise() {
        integrator();
    }

    @Override
    protected void step(double t, double h) {
        MassSpringDamper msd = integrator();
        String problem = msd.advance(h, force);
        if (problem != null) {
            throw new ModelException(problem);
        }
        position = msd.position();
        velocity = msd.velocity();
    }

    /** The integrator from the current state and parameters; refuses unusable ones. */
    private MassSpringDamper integrator() {
        MsdParameters p = new MsdParameters(mass, stiffness, damping, position, velocity);
        String problem = p.problem();
        if (problem != null) {
            throw new ModelException(problem);
        }
        return new MassSpringDamper(p);
    }
}
