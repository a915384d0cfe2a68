# Every folder under src/ becomes one static library of the sources it holds, so a new
# source file needs no edit here. Tests link the libraries; the programs are thin.
function(dorv_add_library name dir)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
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
endfunction()

# One GoogleTest executable per tests/ folder; each test case is its own ctest entry.
# The cases matching LOCKED (a --gtest_filter pattern) all hold the ctest resource lock LOCK, so
# none of them runs alongside another (for instance, two that play into one test device).
function(dorv_add_test_suite name dir)
  cmake_parse_arguments(ARG "" "LOCKED;LOCK" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/Support/TestMain.cpp")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE dorv_testsupport ${ARG_LINK} GTest::gtest GTest::gmock)
  if(NOT ARG_LOCKED)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC"
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-${ARG_LOCKED}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC"
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "${ARG_LOCKED}"
    PROPERTIES RESOURCE_LOCK "${ARG_LOCK}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC"
    DISCOVERY_TIMEOUT 60)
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
