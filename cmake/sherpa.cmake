# sherpa-onnx's prebuilt C library and ONNX Runtime, copied into the stage.
set(SHERPA_DIR "${MURRELET_DEPS_DIR}/sherpa-onnx")
set(SHERPA_STAGED)
foreach(name libsherpa-onnx-c-api.so libonnxruntime.so)
  add_custom_command(OUTPUT "${MURRELET_STAGE_DIR}/lib/${name}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${MURRELET_STAGE_DIR}/lib"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${SHERPA_DIR}/${name}" "${MURRELET_STAGE_DIR}/lib/${name}"
    DEPENDS "${SHERPA_DIR}/${name}")
  list(APPEND SHERPA_STAGED "${MURRELET_STAGE_DIR}/lib/${name}")
endforeach()
add_custom_target(stage_sherpa DEPENDS ${SHERPA_STAGED})
add_library(sherpa_prebuilt SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_prebuilt PROPERTIES IMPORTED_LOCATION "${MURRELET_STAGE_DIR}/lib/libsherpa-onnx-c-api.so")

