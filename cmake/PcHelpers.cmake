# pc_test(NAME SOURCES... [LIBS ...] [GUI] [LABELS ...] [ENV ...]): one test executable run by CTest.
# GUI tests run on the offscreen platform.
function(pc_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set(env "PC_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "PC_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV})
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# pc_xvfb_test(NAME TARGET CASE...): runs the named cases of the Qt Test executable TARGET once
# more under a real X server (Xvfb, no window manager; platform xcb), where focus and activation
# move as on a desktop and unlike the offscreen platform. Each run gets its own display
# (xvfb-run -a), so parallel runs do not steal focus from each other.
find_program(XVFB_RUN xvfb-run)
function(pc_xvfb_test name target)
  if(NOT XVFB_RUN)
    message(FATAL_ERROR "xvfb-run not found: scripts/setup.sh installs it (packages xvfb, xauth)")
  endif()
  add_test(NAME ${name} COMMAND ${XVFB_RUN} -a $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "PC_BIN_DIR=${CMAKE_BINARY_DIR}/bin;PC_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=xcb"
    TIMEOUT 300 LABELS gui)
endfunction()
