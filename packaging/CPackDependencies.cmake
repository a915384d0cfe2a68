# Read by cpack as it makes the package: the packages of the QML modules the sources import join
# the Depends then, so an import added since the build was configured is not left out.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "qml6-module-")
  execute_process(COMMAND "${CPACK_DORV_SOURCE_DIR}/scripts/qml-packages.sh" "${CPACK_DORV_QML_DIR}"
    OUTPUT_VARIABLE dorv_qml_packages RESULT_VARIABLE dorv_status)
  if(NOT dorv_status EQUAL 0 OR dorv_qml_packages STREQUAL "")
    message(FATAL_ERROR "The QML modules' packages are unknown (scripts/qml-packages.sh)")
  endif()
  string(STRIP "${dorv_qml_packages}" dorv_qml_packages)
  string(REPLACE "\n" ", " dorv_qml_packages "${dorv_qml_packages}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${dorv_qml_packages}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
