package vtfmu.tests.quitter;

import com.veltra.vovazadivu.kit.Model;
import com.veltra.vovazadivu.kit.ModelInfo;
import com.veltra.vovazadivu.kit.Output;
import com.veltra.vovazadivu.kit.Parameter;

/**
 * A Java model that ends its host's process on request, in the first step whose
 * communication point reaches {@code quitTime}: {@code how} 1 calls System.exit(status),
 * 2 calls Runtime.halt(status). Its output is the time the last step reached.
 */
@ModelInfo(name = "Quitter", description = "Ends the process from Java on request",
        startTime = 0, stopTime = 10, stepSize = 0.25)
public final class Quitter extends Model {
    @Output(description = "Time reached")
    double y;

    @Parameter(description = "0 nothing, 1 System.exit, 2 Runtime.halt")
    double how;

    @Parameter(description = "The status it ends the process with")
    double status;

    @Parameter(description = "From this time on")
    double quitTime = 1.25;

    @Override
    protected void step(double t, double h) {
        if (t >= quitTime) {
            if (how == 1) System.exit((int) status);
            if (how == 2) Runtime.getRuntime().halt((int) status);
        }
        y = t + h;
    }
}
