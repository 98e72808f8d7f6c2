# Build speed, none of it needed for a correct build and none of it changing
# what a program does: lld where the compiler can use it; the heavy Boost,
# GoogleTest and standard headers precompiled once a build instead of once a
# source file; the test programs' own sources (the test cases, not the code
# they test, which keeps the build's flags) as one unity source a program,
# and at -O1 in an optimised build. They are not options of the project: a
# plain configure builds without them, and the presets of CMakePresets.json
# (which the test command uses) turn them on with TIDEWATCH_LLD,
# TIDEWATCH_PCH, TIDEWATCH_TESTS_O1 and TIDEWATCH_UNITY_TESTS. Each was
# measured against the others on (CPU time of a clean build of everything,
# no compiler cache, on a busy machine where the same build varies by about
# a tenth): without lld 13 % more, without precompiled headers 26 %,
# without unity test programs 20 %, with the tests at -O2 29 %.
#
# A compiler cache is the caller's choice (CMAKE_CXX_COMPILER_LAUNCHER=ccache);
# ccache caches sources built on a precompiled header only with this
# sloppiness.
include(CheckLinkerFlag)

if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

if(TIDEWATCH_LLD)
  check_linker_flag(CXX -fuse-ld=lld TIDEWATCH_HAVE_LLD)
  if(TIDEWATCH_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# GCC only: it quietly compiles without a precompiled header that does not
# fit (-Winvalid-pch says so), where clang stops at any difference of flags.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TIDEWATCH_PCH OFF)
endif()

# GoogleTest's cases at -O2 cost several times their -O1 compile (minutes for
# the largest files on two cores), for test code that runs once.
set(tidewatch_tests_options)
if(TIDEWATCH_TESTS_O1 AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  set(tidewatch_tests_options -O1)
endif()

# A test program's files share most of what they include (GoogleTest, Boost,
# the platform's headers), and compiled one by one each instantiates and
# optimises the same templates again; as one unity source they do it once.
# Only the test programs: the programs themselves, which the benchmarks
# measure and the package ships, are built a file an object as anywhere
# else, unless the caller asks for unity builds of everything
# (-DCMAKE_UNITY_BUILD=ON, which the test command gives its sanitizer and
# fuzz builds, where nothing is measured or shipped). A file whose
# file-local names clash with a neighbour's is marked
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.

# A precompiled header is only valid where the macros its headers test are
# defined alike, and those come from the libraries a target links
# (BOOST_ASIO_* from asio_config, BOOST_JSON_* from Boost::json,
# GTEST_HAS_PTHREAD from GTest::gtest). So there is one precompiled header
# for each mix of those libraries that our targets link, holding the headers
# of exactly those libraries, and each target reuses the one of its mix.
set(tidewatch_pch_std <algorithm> <chrono> <filesystem> <functional> <memory> <optional>
  <string> <string_view> <vector>)
set(tidewatch_pch_asio_config
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/posix/stream_descriptor.hpp>
  <boost/asio/post.hpp> <boost/asio/signal_set.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/use_awaitable.hpp>)
set(tidewatch_pch_Boost::json <boost/json.hpp>)
set(tidewatch_pch_GTest::gtest <gtest/gtest.h>)
set(tidewatch_pch_libraries asio_config Boost::json GTest::gtest)
# A mix that fewer source files use is not worth its own compile.
set(tidewatch_pch_min_sources 4)

function(tidewatch_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tidewatch_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Everything a target links, directly or through other targets' interfaces.
function(tidewatch_linked_closure target out)
  set(seen)
  get_target_property(pending ${target} LINK_LIBRARIES)
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(tidewatch_speed_up_targets)
  tidewatch_targets_in(${PROJECT_SOURCE_DIR} targets)
  get_directory_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  # Which targets fall in which mix, and how many sources each mix has.
  set(mixes)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    # Targets with flags of their own (the fuzz targets) build as they are.
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR NOT sources
       OR NOT "${options}" STREQUAL "${common_options}")
      continue()
    endif()
    tidewatch_linked_closure(${target} linked)
    set(mix)
    foreach(lib IN LISTS tidewatch_pch_libraries)
      if(lib IN_LIST linked)
        list(APPEND mix ${lib})
      endif()
    endforeach()
    if("GTest::gtest" IN_LIST mix AND tidewatch_tests_options)
      target_compile_options(${target} PRIVATE ${tidewatch_tests_options})
    endif()
    if("GTest::gtest" IN_LIST mix AND TIDEWATCH_UNITY_TESTS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    endif()
    # In a unity source GCC takes every included file for a header, and
    # warns of each test fixture in an anonymous namespace as if a header
    # had put one there; compiled alone the same file is fine.
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(NOT TIDEWATCH_PCH OR NOT mix)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "tidewatch_pch_${mix}" host)
    if(NOT host IN_LIST mixes)
      list(APPEND mixes ${host})
      set(${host}_mix ${mix})
      set(${host}_sources 0)
    endif()
    list(APPEND ${host}_targets ${target})
    list(LENGTH sources count)
    math(EXPR ${host}_sources "${${host}_sources} + ${count}")
  endforeach()
  foreach(host IN LISTS mixes)
    if(${host}_sources LESS tidewatch_pch_min_sources)
      continue()
    endif()
    set(headers ${tidewatch_pch_std})
    foreach(lib IN LISTS ${host}_mix)
      list(APPEND headers ${tidewatch_pch_${lib}})
    endforeach()
    add_library(${host} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Precompiled.cpp)
    target_link_libraries(${host} PRIVATE ${${host}_mix})
    target_precompile_headers(${host} PRIVATE ${headers})
    if("GTest::gtest" IN_LIST ${host}_mix AND tidewatch_tests_options)
      target_compile_options(${host} PRIVATE ${tidewatch_tests_options})
    endif()
    foreach(target IN LISTS ${host}_targets)
      target_precompile_headers(${target} REUSE_FROM ${host})
      target_compile_options(${target} PRIVATE -Winvalid-pch)
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tidewatch_speed_up_targets)
