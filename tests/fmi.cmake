# The export prologue and guards, the model-state masks of every export and
# the bounds of value references, without a JVM.
vtfmu_add_test_program(NAME fmi_states_test
  SOURCES fmi_states_test.cpp CLASSPATH nojvm)
vtfmu_add_test_program(NAME fmi_guards_test
  SOURCES fmi_guards_test.cpp CLASSPATH nojvm)
# Real value references are bounded by the Java side's number_of_reals.
vtfmu_add_test_program(NAME fmi_bounds_test
  SOURCES fmi_bounds_test.cpp CLASSPATH scripted)

# The FMI exports: instantiation and lifecycle, value access, co-simulation
# stepping and status, model exchange. Each program runs the real library
# against the scripted session class; the last one against the minimal class,
# where the optional Java methods are missing.
foreach(_fmi_program model_exchange instantiate lifecycle values cosim)
  vtfmu_add_test_program(NAME fmi_${_fmi_program}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fmi_${_fmi_program}_test.cpp
    CLASSPATH scripted)
endforeach()
vtfmu_add_test_program(NAME fmi_minimal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fmi_minimal_test.cpp CLASSPATH minimal)
# The reasons a host reads for failures and for outputs that never arrive,
# per class path: the scripted class told to fail, the minimal class, none.
vtfmu_add_test_program(NAME fmi_reasons_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fmi_reasons_test.cpp CLASSPATH scripted minimal noclass)

# The FMI layer speaks to Java only through the bridge's own types: with
# exactly the include directories the build gives vtfmu_fmi, jni.h must not
# be found. Passes on the compiler's "not found" for that header; a file that
# compiled would print nothing.
set(_fmi_jni_probe ${CMAKE_CURRENT_BINARY_DIR}/fmi_layer_jni_probe.cpp)
file(WRITE ${_fmi_jni_probe} "#include <jni.h>\n")
add_test(NAME fmi_layer_finds_no_jni_header
  COMMAND ${CMAKE_CXX_COMPILER} -fsyntax-only
          "-I$<JOIN:$<TARGET_PROPERTY:vtfmu_fmi,INCLUDE_DIRECTORIES>,;-I>" ${_fmi_jni_probe}
  COMMAND_EXPAND_LISTS)
set_tests_properties(fmi_layer_finds_no_jni_header PROPERTIES
  PASS_REGULAR_EXPRESSION "jni\\.h'?:? (No such file|file not found)")
