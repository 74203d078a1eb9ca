# The FMI surface: instantiation and lifecycle, value access, co-simulation
# stepping and status, model exchange. Each program runs the real library
# against the scripted session class; the last one against the minimal class,
# where the optional Java methods are missing.
foreach(_surface_program model_exchange instantiate lifecycle values cosim)
  vtfmu_add_test_program(NAME surface_${_surface_program}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/surface_${_surface_program}_test.cpp
    CLASSPATH scripted)
endforeach()
vtfmu_add_test_program(NAME surface_minimal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surface_minimal_test.cpp CLASSPATH minimal)
# The reasons a host reads for failures and for outputs that never arrive,
# per class path: the scripted class told to fail, the minimal class, none.
vtfmu_add_test_program(NAME surface_reasons_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surface_reasons_test.cpp CLASSPATH scripted minimal noclass)
