# The test build compiles each library's sources a batch at a time too: names in a source's unnamed
# namespace must then differ from the other sources' of its library.
option(DORV_UNITY_SOURCES "Compile the libraries in batches" OFF)
# 16 sources a batch took a fifth less compile time than 8 in the package's Release build.
set(DORV_UNITY_SOURCES_BATCH 16 CACHE STRING "Sources per batch when DORV_UNITY_SOURCES is on")

# Every folder under src/ becomes one static library of the sources it holds, so a new
# source file needs no edit here. Tests link the libraries; the programs are thin.
function(dorv_add_library name dir)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
  # A Modules/ folder holds the sources of a module loaded at run time, built on its own.
  list(FILTER sources EXCLUDE REGEX "/Modules/")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
    return()
  endif()
  file(GLOB_RECURSE resources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc")
  add_library(${name} STATIC ${sources} ${resources})
  # AUTOMOC does not notice a file added after the first build: when the globbed list
  # changes, drop its stamp so moc scans again.
  string(SHA1 source_hash "${sources}")
  set(hash_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.sha1")
  if(EXISTS "${hash_file}")
    file(READ "${hash_file}" previous_hash)
    if(NOT previous_hash STREQUAL source_hash)
      file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    endif()
  endif()
  file(WRITE "${hash_file}" "${source_hash}")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  dorv_precompile(${name})
  if(DORV_UNITY_SOURCES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DORV_UNITY_SOURCES_BATCH})
    # As for the tests: gcc flags a source's own types once sources are included.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The headers nearly every source includes, compiled once per target. Off with -DDORV_PCH=OFF
# (a build without them shows a source that forgot an include).
option(DORV_PCH "Precompile the common headers" ON)
set(DORV_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <functional> <map> <memory> <mutex> <optional> <string>
  <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QUrl> <QUuid>
  <QVariant> <QVariantMap>)
# One header is compiled for all the libraries (the first to ask owns it) and one, with GoogleTest,
# for all the test programs (dorv_testsupport owns it): each took about 20 s to build per target.
function(dorv_precompile target)
  if(NOT DORV_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY DORV_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${DORV_PCH_HEADERS})
    set_property(GLOBAL PROPERTY DORV_PCH_OWNER ${target})
  endif()
endfunction()
function(dorv_precompile_tests target)
  if(NOT DORV_PCH)
    return()
  endif()
  if(target STREQUAL dorv_testsupport)
    target_precompile_headers(${target} PRIVATE ${DORV_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM dorv_testsupport)
  endif()
endfunction()

# One GoogleTest executable per tests/ folder. ctest runs each in DORV_TEST_SHARDS processes
# (GoogleTest's own sharding), since starting a sanitized program costs more than most cases;
# with -DDORV_CTEST_PER_CASE=ON every case is its own ctest entry instead.
# The cases matching LOCKED (a --gtest_filter pattern) run apart from the shards, one after
# another, holding the ctest resource lock LOCK (for instance, two that play into one test device).
# The cases matching APART run in APART_SHARDS entries of their own, named NAME/APART_NAME/i,
# with APART_ENVIRONMENT added (long randomized runs, with sanitizer settings of their own);
# APART_SERIAL runs each of them alone; APART_LOCK runs them one after another, each beside other
# entries, holding that ctest resource lock.
# The test sources compiled a batch at a time (one translation unit per batch), which spares
# parsing and instantiating the same headers in every file.
option(DORV_UNITY_TESTS "Compile the test programs in batches" OFF)
set(DORV_UNITY_TESTS_BATCH 16 CACHE STRING "Test sources per batch when DORV_UNITY_TESTS is on")
set(DORV_TEST_SHARDS 4 CACHE STRING "Processes ctest runs each test program in")
option(DORV_CTEST_PER_CASE "Make each test case its own ctest entry" OFF)
function(dorv_add_test_suite name dir)
  cmake_parse_arguments(ARG "APART_SERIAL" "LOCKED;LOCK;APART;APART_NAME;APART_SHARDS;APART_LOCK;WITHOUT" "LINK;APART_ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
  if(NOT sources)
    return()
  endif()
  # WITHOUT names a folder under dir whose sources a library shared with other programs compiles.
  if(ARG_WITHOUT)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${ARG_WITHOUT}/[^/]*\\.cpp$")
  endif()
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/Support/TestMain.cpp")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE dorv_testsupport ${ARG_LINK} GTest::gtest GTest::gmock)
  dorv_precompile_tests(${name})
  if(DORV_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DORV_UNITY_TESTS_BATCH})
    # Each source's own types sit in an unnamed namespace, which gcc flags once sources are included.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;TZ=UTC")
  if(DORV_CTEST_PER_CASE)
    if(NOT ARG_LOCKED)
      gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "${environment}"
        DISCOVERY_TIMEOUT 60)
      return()
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "-${ARG_LOCKED}"
      PROPERTIES ENVIRONMENT "${environment}"
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${ARG_LOCKED}"
      PROPERTIES RESOURCE_LOCK "${ARG_LOCK}" ENVIRONMENT "${environment}"
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(excluded "")
  if(ARG_LOCKED)
    list(APPEND excluded "${ARG_LOCKED}")
    add_test(NAME ${name}/${ARG_LOCK} COMMAND ${name} --gtest_brief=1 "--gtest_filter=${ARG_LOCKED}")
    set_tests_properties(${name}/${ARG_LOCK} PROPERTIES
      ENVIRONMENT "${environment}" RESOURCE_LOCK "${ARG_LOCK}" TIMEOUT 1800)
  endif()
  if(ARG_APART)
    list(APPEND excluded "${ARG_APART}")
    math(EXPR last "${ARG_APART_SHARDS} - 1")
    foreach(shard RANGE ${last})
      math(EXPR number "${shard} + 1")
      set(test "${name}/${ARG_APART_NAME}/${number}of${ARG_APART_SHARDS}")
      add_test(NAME ${test} COMMAND ${name} --gtest_brief=1 "--gtest_filter=${ARG_APART}")
      set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "${environment};${ARG_APART_ENVIRONMENT};GTEST_TOTAL_SHARDS=${ARG_APART_SHARDS};GTEST_SHARD_INDEX=${shard}"
        TIMEOUT 1800 RUN_SERIAL ${ARG_APART_SERIAL})
      if(ARG_APART_LOCK)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${ARG_APART_LOCK}")
      endif()
    endforeach()
  endif()
  set(filter "")
  if(excluded)
    list(JOIN excluded ":" joined)
    set(filter "--gtest_filter=-${joined}")
  endif()
  math(EXPR last "${DORV_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    math(EXPR number "${shard} + 1")
    set(test "${name}/${number}of${DORV_TEST_SHARDS}")
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1 ${filter})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${DORV_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}"
      TIMEOUT 1800)
  endforeach()
endfunction()

# Tiny speaker-embedding models, written at build time by Debian's own python3 and python3-onnx
# into <build folder>/speaker-models, which `target` is told as DORV_SPEAKER_TEST_MODELS.
function(dorv_use_speaker_test_models target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/speaker-models")
  set(script "${PROJECT_SOURCE_DIR}/tests/Audio/make_speaker_models.py")
  add_custom_command(
    OUTPUT "${dir}/embedding192.onnx"
    COMMAND /usr/bin/python3 "${script}" "${dir}"
    DEPENDS "${script}"
    COMMENT "Writing the speaker-embedding test models for ${target}")
  add_custom_target(${target}_speaker_models DEPENDS "${dir}/embedding192.onnx")
  add_dependencies(${target} ${target}_speaker_models)
  target_compile_definitions(${target} PRIVATE DORV_SPEAKER_TEST_MODELS="${dir}")
endfunction()
