"""A Python host that starts its own Java (JPype) and then runs a
self-contained FMU in the same process, as the README advises for hosts that
start Java on demand: the FMU joins the host's VM, takes its session class
from its own jars, and the host's Java keeps working afterwards.

Usage: jpype_first.py FMU_FOLDER (an extracted self-contained FMU).
Exits 77 when JPype is not installed."""
import ctypes
import pathlib
import sys
import urllib.parse
import xml.etree.ElementTree as ET

try:
    import jpype
except ImportError:
    print("JPype is not installed (Debian: python3-jpype); skipped")
    sys.exit(77)

folder = pathlib.Path(sys.argv[1]).resolve()
description = ET.parse(folder / "modelDescription.xml").getroot()
identifier = description.find("CoSimulation").get("modelIdentifier")
guid = description.get("guid")
refs = {v.get("name"): int(v.get("valueReference")) for v in description.iter("ScalarVariable")}

# The host's Java first, with its own class path and options.
# Debian's JPype finds its support jar only when the class path names it.
support = [jar for jar in ("/usr/share/java/org.jpype.jar",) if pathlib.Path(jar).exists()]
jpype.startJVM("-Xcheck:jni", "-Dhost.marker=jpype", classpath=support, convertStrings=True)
System = jpype.JClass("java.lang.System")
assert System.getProperty("host.marker") == "jpype"

fmu = ctypes.CDLL(str(folder / "binaries" / "linux64" / (identifier + ".so")))
messages = []
Logger = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_char_p)


@Logger
def logger(env, name, status, category, message):
    messages.append(message.decode(errors="replace"))


libc = ctypes.CDLL(None)


class Callbacks(ctypes.Structure):
    _fields_ = [("logger", Logger), ("allocateMemory", ctypes.c_void_p),
                ("freeMemory", ctypes.c_void_p), ("stepFinished", ctypes.c_void_p),
                ("componentEnvironment", ctypes.c_void_p)]


callbacks = Callbacks(logger, ctypes.cast(libc.calloc, ctypes.c_void_p).value,
                      ctypes.cast(libc.free, ctypes.c_void_p).value, None, None)
fmu.fmi2Instantiate.restype = ctypes.c_void_p
fmu.fmi2Instantiate.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                ctypes.POINTER(Callbacks), ctypes.c_int, ctypes.c_int]
for name in ("fmi2SetupExperiment", "fmi2EnterInitializationMode", "fmi2ExitInitializationMode",
             "fmi2SetReal", "fmi2GetReal", "fmi2DoStep", "fmi2Terminate", "fmi2FreeInstance"):
    getattr(fmu, name).argtypes = None
fmu.fmi2SetupExperiment.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_double,
                                    ctypes.c_int, ctypes.c_double]
fmu.fmi2DoStep.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double, ctypes.c_int]
fmu.fmi2FreeInstance.argtypes = [ctypes.c_void_p]
fmu.fmi2Terminate.argtypes = [ctypes.c_void_p]
fmu.fmi2EnterInitializationMode.argtypes = [ctypes.c_void_p]
fmu.fmi2ExitInitializationMode.argtypes = [ctypes.c_void_p]

uri = "file://" + urllib.parse.quote(str(folder / "resources"))
c = fmu.fmi2Instantiate(b"demo", 1, guid.encode(), uri.encode(), ctypes.byref(callbacks), 0, 0)
assert c, messages
assert fmu.fmi2SetupExperiment(c, 0, 0.0, 0.0, 0, 0.0) == 0, messages
assert fmu.fmi2EnterInitializationMode(c) == 0, messages
vr = (ctypes.c_uint * 1)(refs["force"])
value = (ctypes.c_double * 1)(2.0)
assert fmu.fmi2SetReal(ctypes.c_void_p(c), vr, ctypes.c_size_t(1), value) == 0, messages
assert fmu.fmi2ExitInitializationMode(c) == 0, messages
for k in range(100):
    assert fmu.fmi2DoStep(c, k * 0.01, 0.01, 1) == 0, messages
out = (ctypes.c_uint * 1)(refs["position"])
position = (ctypes.c_double * 1)()
assert fmu.fmi2GetReal(ctypes.c_void_p(c), out, ctypes.c_size_t(1), position) == 0, messages
assert position[0] != 1.0, "the mass has not moved"
assert fmu.fmi2Terminate(c) == 0, messages
fmu.fmi2FreeInstance(c)

# The host's Java after the FMU: its own VM, its own settings, still working.
assert System.getProperty("host.marker") == "jpype"
assert str(jpype.JClass("java.lang.String")("still here")) == "still here"
print("position after 1 s:", position[0])
print("1 passed, 0 failed")
