# Java session bridge: attachment of the calling thread, the session object,
# the arguments and results of every session method, the model's dimensions
# and the value layout, each through the real library and a real Java VM
# (scripted or minimal session class, a class path without it), plus a
# process without any Java VM.
set(_bridge_dir ${CMAKE_CURRENT_LIST_DIR})

vtfmu_add_test_program(NAME bridge_attach_test
  SOURCES ${_bridge_dir}/bridge_attach_test.cpp CLASSPATH scripted)
vtfmu_add_test_program(NAME bridge_session_test
  SOURCES ${_bridge_dir}/bridge_session_test.cpp CLASSPATH scripted)
vtfmu_add_test_program(NAME bridge_arguments_test
  SOURCES ${_bridge_dir}/bridge_arguments_test.cpp CLASSPATH scripted)
vtfmu_add_test_program(NAME bridge_values_test
  SOURCES ${_bridge_dir}/bridge_values_test.cpp CLASSPATH scripted)
vtfmu_add_test_program(NAME bridge_minimal_test
  SOURCES ${_bridge_dir}/bridge_minimal_test.cpp CLASSPATH minimal)
vtfmu_add_test_program(NAME bridge_noclass_test
  SOURCES ${_bridge_dir}/bridge_noclass_test.cpp CLASSPATH noclass)
vtfmu_add_test_program(NAME bridge_nojvm_test
  SOURCES ${_bridge_dir}/bridge_nojvm_test.cpp CLASSPATH nojvm)
# Interpreted only: the just-in-time compilers' own memory would otherwise
# swamp the host heap measurement during the first tens of thousands of calls.
# A local frame left pushed is caught by counting frames, before the
# slowdown it causes would end the run by its time limit.
vtfmu_add_test_program(NAME bridge_soak_test
  SOURCES ${_bridge_dir}/bridge_soak_test.cpp CLASSPATH scripted JVM_OPTIONS -Xint
  TIMEOUT 60)
# Instances driven from several host threads at once, attached and not.
vtfmu_add_test_program(NAME bridge_parallel_test
  SOURCES ${_bridge_dir}/bridge_parallel_test.cpp CLASSPATH parallel TIMEOUT 120)
# The long-run soak in short (VTFMU_SOAK_STEPS=1000000 for the long run,
# see the README): steps on an attached, then on an unattached thread. The
# whole Java heap is committed and touched at start, so that resident memory
# shows the library and the VM's own structures, not the heap filling up.
vtfmu_add_test_program(NAME bridge_step_soak_test
  SOURCES ${_bridge_dir}/bridge_step_soak_test.cpp CLASSPATH scripted
  JVM_OPTIONS -Xms128m -XX:+AlwaysPreTouch TIMEOUT 120)
