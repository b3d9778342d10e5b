# Every folder below `root` that holds a CMakeLists.txt is added, so a new
# module only needs its own CMakeLists.txt.
function(qn_add_module_folders root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${root} ${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${root}/${dir})
  endforeach()
endfunction()

# The program looks for its input guardian beside its own executable only;
# a test or benchmark program that presses keys finds it through a link in
# its folder, one a folder.
function(qn_guardian_beside target)
  set(link ${CMAKE_CURRENT_BINARY_DIR}/quennel-guardian)
  get_property(done GLOBAL PROPERTY QN_GUARDIAN_LINKS)
  if(NOT link IN_LIST done)
    set_property(GLOBAL APPEND PROPERTY QN_GUARDIAN_LINKS ${link})
    string(MD5 id ${link})
    add_custom_command(OUTPUT ${link}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:quennel-guardian> ${link}
      DEPENDS quennel-guardian VERBATIM)
    add_custom_target(guardian_link_${id} DEPENDS ${link})
  endif()
  string(MD5 id ${link})
  add_dependencies(${target} guardian_link_${id})
endfunction()

# qn_test(<name> SOURCES ... [LIBS ...] [DISPLAY] [PLAIN] [TIMEOUT <seconds>])
#   DISPLAY: the tests use the X display that scripts/test starts; they never
#            run at the same time as each other.
#   PLAIN:   a system library rules out the sanitizers; the test is built and
#            run only in the plain build.
#   TIMEOUT: the most a test may take, 300 s by default and 1800 s for tests
#            on the display, which drive real windows, pages and programs
#            whose steps wait minutes for what they observe on a loaded
#            machine before they give up.
function(qn_test name)
  cmake_parse_arguments(T "DISPLAY;PLAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_PLAIN)
    set_property(GLOBAL APPEND PROPERTY QN_PLAIN_TESTS ${name})
  endif()
  if(T_PLAIN AND QN_SANITIZE)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qn_testing ${T_LIBS} GTest::gtest_main)
  qn_guardian_beside(${name})
  # One label per test, joined with "_" when there are two: a list of labels
  # would not survive test discovery (its second item would be read as the
  # next property's name, and the display lock would be lost). `ctest -L`
  # takes a regular expression, so `-L plain` still finds "display_plain".
  set(labels "")
  set(properties "")
  if(T_DISPLAY)
    list(APPEND labels display)
    list(APPEND properties RESOURCE_LOCK x_display)
  endif()
  if(T_PLAIN)
    list(APPEND labels plain)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  list(JOIN labels "_" label)
  set(timeout 300)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  elseif(T_DISPLAY)
    set(timeout 1800)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ${properties} TIMEOUT ${timeout})
endfunction()

# qn_benchmark(<name> SOURCES ... [LIBS ...])
function(qn_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  qn_guardian_beside(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QN_BENCHMARK_TARGETS ${name})
endfunction()
