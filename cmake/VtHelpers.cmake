# Shared build rules: warnings, sanitizers, one library per folder, one test
# executable per name_test.cpp.

set(VT_WARNINGS -Wall -Wextra -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(VT_WERROR)
  list(APPEND VT_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports false overlaps inside std::string at -O3 (fixed in 13).
  list(APPEND VT_WARNINGS -Wno-restrict)
endif()

if(VT_SANITIZE)
  add_compile_options(-fsanitize=${VT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # The program's own precondition checks run under every sanitizer, even
  # in an optimised (NDEBUG) build; see foundation/debug_checks.h.
  add_compile_definitions(VT_DEBUG_CHECKS=1)
  add_link_options(-fsanitize=${VT_SANITIZE})
endif()

# vt_library(NAME [SUBDIRS dir...] [DEPS dep...]): a static library of every
# .cpp in the current folder and the named subfolders except the tests, plus
# one test executable per *_test.cpp, labelled with the folder's name.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS;TEST_DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB all_srcs CONFIGURE_DEPENDS ${globs})
  set(srcs ${all_srcs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all_srcs})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  # Kept for vt_fuzzing_twin, which builds the same sources once more.
  set_property(GLOBAL PROPERTY VT_SOURCES_${name} "${srcs}")
  set_property(GLOBAL PROPERTY VT_DEPS_${name} "${ARG_DEPS}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE ${VT_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_src ${tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    vt_test(${label}_${test_name} ${test_src} DEPS ${name} ${ARG_TEST_DEPS} LABEL ${label})
  endforeach()
endfunction()

# vt_test(NAME SOURCE... DEPS lib... LABEL label): one GoogleTest executable.
function(vt_test name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "${ARG_LABEL}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The lock annotations of foundation/thread_annotations.h are checked here.
  list(APPEND VT_WARNINGS -Wthread-safety)
  # Pooled classes give blocks back through sized operator delete, which
  # g++ enables by default and clang before 19 does not.
  add_compile_options(-fsized-deallocation)
endif()

# The coverage instrumentation that guides libFuzzer, without its main().
set(VT_FUZZ_INSTRUMENT -fsanitize=fuzzer-no-link,address,undefined)

# Answers in `out` the library a fuzzer links instead of `lib`: its fuzzing
# twin when there is one.
function(vt_fuzzing_name lib out)
  if(TARGET ${lib}_fuzzing)
    set(${out} ${lib}_fuzzing PARENT_SCOPE)
  else()
    set(${out} ${lib} PARENT_SCOPE)
  endif()
endfunction()

# vt_fuzzing_twin(LIB): LIB_fuzzing, the sources of a vt_library compiled
# once more with the fuzzers' coverage instrumentation and linked against the
# twins of its dependencies, so that a fuzzer is guided by every line it
# runs, not only by its own. Built only with clang; call it right after the
# vt_library, before any fuzzer that reaches the library.
function(vt_fuzzing_twin lib)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_property(srcs GLOBAL PROPERTY VT_SOURCES_${lib})
  get_property(deps GLOBAL PROPERTY VT_DEPS_${lib})
  set(twin_deps)
  foreach(dep ${deps})
    vt_fuzzing_name(${dep} twin)
    list(APPEND twin_deps ${twin})
  endforeach()
  add_library(${lib}_fuzzing STATIC ${srcs})
  target_compile_options(${lib}_fuzzing PRIVATE ${VT_WARNINGS} ${VT_FUZZ_INSTRUMENT})
  target_include_directories(${lib}_fuzzing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib}_fuzzing PUBLIC ${twin_deps})
endfunction()

# vt_fuzzer(NAME SOURCE DEPS lib...): a libFuzzer target, built only with
# clang. tools/test.sh runs every *_fuzzer for a bounded time. Each library
# in DEPS that has a fuzzing twin is replaced by it; so is each library that
# an instrumented library of a fuzz folder (named *_fuzzing) links, so that
# no fuzzer mixes an instrumented library with its plain copy.
function(vt_fuzzer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(deps)
  foreach(dep ${ARG_DEPS})
    vt_fuzzing_name(${dep} twin)
    list(APPEND deps ${twin})
    if(twin MATCHES "_fuzzing$" AND TARGET ${twin})
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links ${twin} ${property})
        if(NOT links)
          continue()
        endif()
        set(mapped)
        foreach(link ${links})
          vt_fuzzing_name(${link} link_twin)
          list(APPEND mapped ${link_twin})
        endforeach()
        set_target_properties(${twin} PROPERTIES ${property} "${mapped}")
      endforeach()
    endif()
  endforeach()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VT_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${deps})
endfunction()
