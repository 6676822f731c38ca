# Build helpers shared by every folder.

# mirel_folder_library(<target> [SHARED] [DEPS ...] [SUBDIRS ...] [EXCLUDE ...]): a library of
# every .cpp of the calling folder that is not a test (*_test.cpp) and not a program entry
# (*_main.cpp). Static, so each module links its own hidden copy; SHARED makes it one library per
# process, named <target>.so, staged in the media folder beside the programs and exporting all it
# defines unless a version script narrows it (the platform: its tables are process-wide, as an
# operating system's are).
function(mirel_folder_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;EXCLUDE;SUBDIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB subsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${subsrcs})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "(_test|_main)\\.cpp$")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  if(ARG_SHARED)
    add_library(${target} SHARED ${srcs})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${MIREL_MEDIA_DIR}
      CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# mirel_folder_tests(<target> [TIMESCALE s] [COST n] [OWN_WORK] [DEPS ...]): one GoogleTest binary
# of every *_test.cpp of the folder. Tests run with the scaled clock (0.001 unless TIMESCALE says
# otherwise), which the binary's main sets itself (tests/support/test_main.cpp: run by hand, it
# behaves as under CTest), and know where the sources and the staged media are. COST: CTest
# starts tests of a higher cost first (until it has timed them in that build folder), so a
# suite of long tests does not end a run alone. OWN_WORK: the tests' own code does the work
# (reads and matches a whole tree), so it is built as the shipped code is, without
# MIREL_TEST_COMPILE_OPTIONS. PARTS Suite.Test=n ...: a long table-driven test registered as n
# entries Suite.Test/0 ... Suite.Test/<n-1>, each running its share of the rows
# (tests/support/test_part.h), so that each fits the time limit and a parallel run spreads them.
function(mirel_folder_tests target)
  cmake_parse_arguments(ARG "OWN_WORK" "TIMESCALE;COST" "DEPS;SUBDIRS;PARTS" ${ARGN})
  if(NOT ARG_TIMESCALE)
    set(ARG_TIMESCALE 0.001)
  endif()
  # The main is compiled once for each clock scale, not once for each binary: under the
  # sanitizers a GoogleTest source takes seconds, and every folder's binary links one.
  if(NOT TARGET mirel_test_main_${ARG_TIMESCALE})
    add_library(mirel_test_main_${ARG_TIMESCALE} OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    target_link_libraries(mirel_test_main_${ARG_TIMESCALE} PRIVATE plat GTest::gtest)
    target_compile_options(mirel_test_main_${ARG_TIMESCALE} PRIVATE ${MIREL_TEST_COMPILE_OPTIONS})
    target_compile_definitions(mirel_test_main_${ARG_TIMESCALE} PRIVATE
      MIREL_TEST_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
      MIREL_TEST_BINARY_ROOT="${CMAKE_BINARY_DIR}"
      MIREL_TEST_TIMESCALE="${ARG_TIMESCALE}")
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB subsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
    list(APPEND srcs ${subsrcs})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} mirel_test_main_${ARG_TIMESCALE} plat
    GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_OWN_WORK)
    target_compile_options(${target} PRIVATE ${MIREL_TEST_COMPILE_OPTIONS})
  endif()
  # Under the sanitizers gcc's flow analysis takes the states std::regex builds for uninitialised
  # (a false report inside the standard library, in the tests that match with <regex>); product
  # code keeps the warning in every build.
  if(MIREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # Test support shared by several folders (tests/support/...).
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    MIREL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    MIREL_TEST_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    MIREL_TEST_BINARY_ROOT="${CMAKE_BINARY_DIR}"
    MIREL_TEST_MEDIA_DIR="${MIREL_MEDIA_DIR}"
    MIREL_TEST_TIMESCALE="${ARG_TIMESCALE}")
  # Each test carries its binary's name as a label (ctest -L platform_test). A suite named *Child
  # runs only as the child process of another test and is not registered.
  set(exclude "*Child.*")
  foreach(part ${ARG_PARTS})
    string(REPLACE "=" ";" part "${part}")
    list(GET part 0 name)
    list(APPEND exclude ${name})
  endforeach()
  list(JOIN exclude ":" exclude)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${exclude}"
    PROPERTIES LABELS ${target} COST ${ARG_COST}
      ENVIRONMENT "MIREL_SIM_TIMESCALE=${ARG_TIMESCALE};ASAN_OPTIONS=detect_leaks=1")
  # A filter that names no test fails the run (test_main.cpp), so a renamed test is not lost.
  foreach(part ${ARG_PARTS})
    string(REPLACE "=" ";" part "${part}")
    list(GET part 0 name)
    list(GET part 1 count)
    math(EXPR last "${count} - 1")
    foreach(k RANGE ${last})
      add_test(NAME ${name}/${k} COMMAND ${target} --gtest_filter=${name})
      set_tests_properties(${name}/${k} PROPERTIES LABELS ${target} COST ${ARG_COST}
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
        ENVIRONMENT "MIREL_SIM_TIMESCALE=${ARG_TIMESCALE};ASAN_OPTIONS=detect_leaks=1;MIREL_TEST_PART=${k}/${count}")
    endforeach()
  endforeach()
endfunction()

# mirel_program(<target> <sources...> [DEPS ...]): a program with the system's own name, placed in
# the staged media folder so the loader finds it beside the other modules.
function(mirel_program target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MIREL_MEDIA_DIR})
endfunction()

# mirel_module(<target> <subdir> <sources...> [DEPS ...]): a shared library named <target>.so
# (no "lib" prefix) staged in the media folder, in <subdir> when given ("." for the top).
function(mirel_module target subdir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${target} SHARED ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${MIREL_MEDIA_DIR}/${subdir})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# mirel_staged_targets(<var>): every program and library whose output lands in the staged
# installer folder or the media root. Called once all folders are added.
function(mirel_staged_targets var)
  mirel_all_targets(targets)
  set(staged "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(out MATCHES "^(${MIREL_MEDIA_DIR}|${MIREL_MEDIA_ROOT_DIR})(/|$)")
      list(APPEND staged ${t})
    endif()
  endforeach()
  set(${var} ${staged} PARENT_SCOPE)
endfunction()

# mirel_all_targets(<var>): every target of every folder added so far.
function(mirel_all_targets var)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# mirel_stage_everything(<target>): makes <target> depend on every staged program and library,
# so building that one target stages everything a media ships, with no list to keep.
function(mirel_stage_everything target)
  mirel_staged_targets(staged)
  add_dependencies(${target} ${staged})
endfunction()

# mirel_split_staged_debug(): the staged programs and libraries ship without debug information, as
# a real media does (the engine copies the media to every node; with it a RelWithDebInfo media is
# about 370 MB). Each link moves it to ${MIREL_SYMBOLS_DIR}, found by build id (README.md),
# so a relinked file is split again. Sanitizer builds keep it in place: their reports need lines.
function(mirel_split_staged_debug)
  if(NOT MIREL_SPLIT_DEBUG OR MIREL_SANITIZE OR MIREL_TSAN)
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  if(NOT " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} " MATCHES " -g")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
    message(WARNING "no objcopy or readelf: the staged media keeps its debug information")
    return()
  endif()
  mirel_staged_targets(staged)
  foreach(t ${staged})
    set_target_properties(${t} PROPERTIES CXX_LINKER_LAUNCHER
      "${CMAKE_SOURCE_DIR}/cmake/split_debug.sh;${CMAKE_OBJCOPY};${CMAKE_READELF};${MIREL_SYMBOLS_DIR}")
    target_link_options(${t} PRIVATE -Wl,--build-id)
  endforeach()
endfunction()

# mirel_full_platform_for_unshipped(): everything the build makes and does not ship (tests, fuzz
# replays, benchmarks, the build's tools and the tests' programs and libraries) that links the
# platform runs on the library with every function exported (plat_full in
# ${MIREL_FULL_PLATFORM_DIR}), which reaches the backend too. It bears the shipped library's name:
# the linker takes the first library of a name it meets, so it goes first on the link line, and
# its folder comes first in the run path. Called once all folders are added.
function(mirel_full_platform_for_unshipped)
  mirel_staged_targets(staged)
  mirel_all_targets(targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" OR t IN_LIST staged
       OR t STREQUAL "plat_full")
      continue()
    endif()
    mirel_links_platform(${t} links)
    if(NOT links)
      continue()
    endif()
    add_dependencies(${t} plat_full)
    target_link_options(${t} BEFORE PRIVATE
      "LINKER:--push-state,--no-as-needed" $<TARGET_FILE:plat_full> "LINKER:--pop-state")
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:plat_full>)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
    else()
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    if(NOT out)
      get_target_property(out ${t} BINARY_DIR)
    endif()
    file(RELATIVE_PATH rel ${out} ${MIREL_FULL_PLATFORM_DIR})
    # The full copy first; a folder the target names itself (a program a test copies onto a
    # node with the platform beside it) stays after it.
    get_target_property(own ${t} BUILD_RPATH)
    if(own)
      set_property(TARGET ${t} PROPERTY BUILD_RPATH "$ORIGIN/${rel};${own}")
    else()
      set_property(TARGET ${t} PROPERTY BUILD_RPATH "$ORIGIN/${rel}")
    endif()
  endforeach()
endfunction()

# mirel_links_platform(<target> <var>): whether <target> links plat, itself or through the
# libraries it links.
function(mirel_links_platform target var)
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${libs} ${ilibs})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l STREQUAL "plat")
        set(${var} TRUE PARENT_SCOPE)
        return()
      endif()
      if(l AND NOT l MATCHES "NOTFOUND$")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${var} FALSE PARENT_SCOPE)
endfunction()
