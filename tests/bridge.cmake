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
# How often the bridge asks the VM for a method the session class lacks:
# counted through the VM's JNI function table (JVMTI).
vtfmu_add_test_program(NAME bridge_method_lookup_test
  SOURCES ${_bridge_dir}/bridge_method_lookup_test.cpp CLASSPATH minimal)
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
# Threads the library attached, at the host's shutdown: a VM destroyed and a
# library unloaded while they live, each in a child process under a watchdog.
vtfmu_add_test_program(NAME bridge_thread_exit_test
  SOURCES ${_bridge_dir}/bridge_thread_exit_test.cpp CLASSPATH scripted TIMEOUT 180)
# The long-run soak in short (VTFMU_SOAK_STEPS=1000000 for the long run,
# see the README): steps on an attached, then on an unattached thread. The
# whole Java heap is committed and touched at start, so that resident memory
# shows the library and the VM's own structures, not the heap filling up.

# FMUs that may start their own Java VM: the resource location and the
# settings file as the library reads them.
vtfmu_add_test_program(NAME bridge_fmu_settings_test
  SOURCES ${_bridge_dir}/bridge_fmu_settings_test.cpp
          ${_vtfmu_src_dir}/javabridge/fmu_resources.cpp
          ${_vtfmu_src_dir}/javabridge/jvm_settings.cpp
  CLASSPATH nojvm)

# Hosts with no Java of their own (no libjvm linked, no VM started) running
# self-contained FMUs from extracted folders: the demo FMU and a second FMU
# around the parallel test session. Each run finds the Java VM library its
# own way; one process creates one VM.
if(TARGET vtfmu-pack AND TARGET vtfmu-run AND TARGET demo_fmu)
  get_property(_own_vm_demo_fmu GLOBAL PROPERTY VTFMU_DEMO_FMU)
  get_target_property(_own_vm_parallel_jar vtfmu_parallel_session JAR_FILE)
  set(_own_vm_dir ${CMAKE_CURRENT_BINARY_DIR}/own_vm)
  set(_own_vm_doubler_fmu ${_own_vm_dir}/doubler.fmu)
  add_custom_command(OUTPUT ${_own_vm_dir}/demo/modelDescription.xml
                            ${_own_vm_dir}/doubler/modelDescription.xml ${_own_vm_doubler_fmu}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_own_vm_dir}/demo ${_own_vm_dir}/doubler
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_own_vm_dir}/demo ${_own_vm_dir}/doubler
    COMMAND vtfmu-pack --description ${_bridge_dir}/data/doubler.model
            --library $<TARGET_FILE:vtfmu> --jar ${_own_vm_parallel_jar} --self-contained
            --output ${_own_vm_doubler_fmu}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_own_vm_dir}/demo ${CMAKE_COMMAND} -E tar xf ${_own_vm_demo_fmu}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_own_vm_dir}/doubler ${CMAKE_COMMAND} -E tar xf ${_own_vm_doubler_fmu}
    DEPENDS vtfmu-pack vtfmu demo_fmu vtfmu_parallel_session ${_own_vm_demo_fmu}
            ${_bridge_dir}/data/doubler.model
    COMMENT "Extracting the self-contained test FMUs"
    VERBATIM)
  add_custom_target(vtfmu_own_vm_fmus DEPENDS ${_own_vm_dir}/demo/modelDescription.xml
                                              ${_own_vm_dir}/doubler/modelDescription.xml)
  get_filename_component(_own_vm_java_home "${VTFMU_JVM_LIBDIR}/../.." ABSOLUTE)
  set(_own_vm_env
    "VTFMU_OWN_VM_DEMO=${_own_vm_dir}/demo" "VTFMU_OWN_VM_DOUBLER=${_own_vm_dir}/doubler"
    "VTFMU_DEMO_FMU=${_own_vm_demo_fmu}" "VTFMU_RUN=$<TARGET_FILE:vtfmu-run>"
    "VTFMU_TEST_JAVA_HOME=${_own_vm_java_home}")
  if(VTFMU_SANITIZE MATCHES "address")
    # These programs link no VM but start one: the VM uses SIGSEGV itself.
    list(APPEND _own_vm_env "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
  endif()
  # The whole run: the VM library found through the java on PATH.
  vtfmu_add_test_program(NAME bridge_own_vm_test
    SOURCES ${_bridge_dir}/bridge_own_vm_test.cpp CLASSPATH nojvm
    LIBRARIES vtfmu_tools_test_support ENVIRONMENT ${_own_vm_env} VTFMU_OWN_VM_ROUTE=path)
  add_dependencies(bridge_own_vm_test vtfmu_own_vm_fmus vtfmu-run)
  # The same FMUs in a host that runs its own VM with another session class
  # on its class path, beside an ordinary FMU.
  get_target_property(_own_vm_unrelated_jar vtfmu_unrelated_classes JAR_FILE)
  vtfmu_add_test_program(NAME bridge_own_classes_test
    SOURCES ${_bridge_dir}/bridge_own_classes_test.cpp CLASSPATH scripted
    LIBRARIES vtfmu_tools_test_support
    ENVIRONMENT "VTFMU_OWN_VM_DOUBLER=${_own_vm_dir}/doubler"
                "VTFMU_UNRELATED_JAR=${_own_vm_unrelated_jar}"
                "VTFMU_MISFITS=${VTFMU_TEST_JAR_DIR}/misfits")
  add_dependencies(bridge_own_classes_test vtfmu_own_vm_fmus ${VTFMU_MISFIT_JARS})
  # The demo FMU and a kit test model, each through the kit's batched
  # contract and through a session class that offers only the plain protocol.
  get_property(_kit_plain_jar GLOBAL PROPERTY VTFMU_KIT_RAW_JAR)
  get_target_property(_kit_test_models_jar vtfmu_demo_session_tests JAR_FILE)
  vtfmu_add_test_program(NAME bridge_batched_test
    SOURCES ${_bridge_dir}/bridge_batched_test.cpp CLASSPATH scripted
    LIBRARIES vtfmu_tools_test_support
    ENVIRONMENT "VTFMU_OWN_VM_DEMO=${_own_vm_dir}/demo"
                "VTFMU_KIT_PLAIN_JAR=${_kit_plain_jar}"
                "VTFMU_KIT_TEST_MODELS_JAR=${_kit_test_models_jar}")
  add_dependencies(bridge_batched_test vtfmu_own_vm_fmus vtfmu_kit_raw vtfmu_demo_session_tests)
  # The long-run soak, the packaged demo FMU on the batched path included.
  vtfmu_add_test_program(NAME bridge_step_soak_test
    SOURCES ${_bridge_dir}/bridge_step_soak_test.cpp CLASSPATH scripted
    LIBRARIES vtfmu_tools_test_support
    JVM_OPTIONS -Xms128m -XX:+AlwaysPreTouch TIMEOUT 180
    ENVIRONMENT "VTFMU_OWN_VM_DEMO=${_own_vm_dir}/demo")
  add_dependencies(bridge_step_soak_test vtfmu_own_vm_fmus)
  get_test_property(bridge_own_vm_test ENVIRONMENT _own_vm_test_env)
  get_test_property(bridge_own_vm_test FAIL_REGULAR_EXPRESSION _own_vm_test_fail)
  # The same program through the other ways of finding the VM library, and
  # with none to be found.
  foreach(_route IN ITEMS home library missing badoption parallel signals race locale)
    add_test(NAME bridge_own_vm_test.${_route} COMMAND bridge_own_vm_test)
    string(REPLACE "VTFMU_OWN_VM_ROUTE=path" "VTFMU_OWN_VM_ROUTE=${_route}" _route_env
           "${_own_vm_test_env}")
    set_tests_properties(bridge_own_vm_test.${_route} PROPERTIES
      ENVIRONMENT "${_route_env}" FAIL_REGULAR_EXPRESSION "${_own_vm_test_fail}"
      TIMEOUT 120 LABELS nojvm)
  endforeach()
  # A Python host that starts its own Java (JPype) before a self-contained
  # FMU, as the README advises. Debian's python3-jpype belongs to the
  # system's python3. Not under the sanitizers: the FMU's library would need
  # their runtime in the Python process.
  find_program(VTFMU_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(VTFMU_SYSTEM_PYTHON AND NOT VTFMU_SANITIZE)
    add_test(NAME hosts.jpype_first
      COMMAND ${VTFMU_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/hosts/jpype_first.py ${_own_vm_dir}/demo)
    set_tests_properties(hosts.jpype_first PROPERTIES
      ENVIRONMENT "JAVA_HOME=${_own_vm_java_home}" SKIP_RETURN_CODE 77
      FAIL_REGULAR_EXPRESSION "${_own_vm_test_fail}" TIMEOUT 120 LABELS nojvm)
  endif()
  # The stack size a VM cannot start with: the VM library keeps what it
  # validated, and a second creation would abort the process.
  add_test(NAME bridge_own_vm_test.badoption_stack COMMAND bridge_own_vm_test)
  string(REPLACE "VTFMU_OWN_VM_ROUTE=path" "VTFMU_OWN_VM_ROUTE=badoption;VTFMU_BAD_OPTION=-Xss1k" _route_env
         "${_own_vm_test_env}")
  set_tests_properties(bridge_own_vm_test.badoption_stack PROPERTIES
    ENVIRONMENT "${_route_env}" FAIL_REGULAR_EXPRESSION "${_own_vm_test_fail}" TIMEOUT 120 LABELS nojvm)
endif()
