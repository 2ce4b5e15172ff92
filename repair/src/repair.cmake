# The helper's own code: the parts without the model library, the engine on
# llama.cpp, the program, its tests and the tiny test models.

set(REPAIR_SRC "${CMAKE_CURRENT_SOURCE_DIR}/src")

add_library(murrelet_repair_core STATIC
  ${REPAIR_SRC}/command_line.cpp ${REPAIR_SRC}/model_path.cpp ${REPAIR_SRC}/serve.cpp ${REPAIR_SRC}/budget.cpp)
target_include_directories(murrelet_repair_core PUBLIC "${REPAIR_SRC}")
target_link_libraries(murrelet_repair_core PUBLIC murrelet_repair_protocol Threads::Threads)

add_library(murrelet_repair_engine STATIC
  ${REPAIR_SRC}/engine.cpp ${REPAIR_SRC}/generate.cpp ${REPAIR_SRC}/library_log.cpp)
add_dependencies(murrelet_repair_engine stage_llama)
target_link_libraries(murrelet_repair_engine PUBLIC murrelet_repair_core llama_prebuilt ggml_prebuilt ggml_base_prebuilt)

add_executable(murrelet-repair ${REPAIR_SRC}/main.cpp)
target_link_libraries(murrelet-repair PRIVATE murrelet_repair_engine)
set_target_properties(murrelet-repair PROPERTIES BUILD_RPATH "\$ORIGIN/../lib" INSTALL_RPATH "\$ORIGIN/../lib")

# Tiny GGUF models written by our own generator (see tools/gguf).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(REPAIR_GGUF_DIR "${CMAKE_BINARY_DIR}/tests/fixtures/gguf")
set(REPAIR_GGUF_TOOL "${CMAKE_CURRENT_SOURCE_DIR}/../tools/gguf/make_tiny_gguf.py")
set(REPAIR_GGUF_FILES)
# The models know the words of the page's repair prompts, so a real prompt is
# a few hundred tokens for them, as for a real model.
set(REPAIR_GGUF_WORDS "${CMAKE_CURRENT_SOURCE_DIR}/../app/web/src/repair/prompts.ts")
foreach(variant hello eos endless notemplate long)
  add_custom_command(OUTPUT "${REPAIR_GGUF_DIR}/tiny-${variant}.gguf"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${REPAIR_GGUF_DIR}"
    COMMAND ${Python3_EXECUTABLE} "${REPAIR_GGUF_TOOL}" ${variant} "${REPAIR_GGUF_DIR}/tiny-${variant}.gguf" --chain 64
            --words-from "${REPAIR_GGUF_WORDS}"
    DEPENDS "${REPAIR_GGUF_TOOL}" "${REPAIR_GGUF_WORDS}"
    COMMENT "Writing the tiny ${variant} GGUF model")
  list(APPEND REPAIR_GGUF_FILES "${REPAIR_GGUF_DIR}/tiny-${variant}.gguf")
endforeach()
add_custom_target(repair_gguf_models DEPENDS ${REPAIR_GGUF_FILES})

murrelet_test(repair_protocol_test SOURCES ${REPAIR_SRC}/protocol_test.cpp LIBS murrelet_repair_protocol)
murrelet_test(repair_core_test SOURCES ${REPAIR_SRC}/core_test.cpp LIBS murrelet_repair_core)
murrelet_test(repair_process_test SOURCES ${REPAIR_SRC}/process_test.cpp
  LIBS murrelet_repair_protocol LABELS integration TIMEOUT 600)
add_dependencies(repair_process_test murrelet-repair repair_gguf_models)
target_compile_definitions(repair_process_test PRIVATE
  REPAIR_HELPER_PATH="$<TARGET_FILE:murrelet-repair>"
  REPAIR_GGUF_DIR="${REPAIR_GGUF_DIR}")

# The engine test finds the back-end libraries in "../lib" like the program.
set(REPAIR_ENGINE_TEST_DIR "${CMAKE_BINARY_DIR}/tests/repair-engine")
murrelet_test(repair_engine_test SOURCES ${REPAIR_SRC}/engine_test.cpp LIBS murrelet_repair_engine
  ENV "GGML_VK_VISIBLE_DEVICES=")  # no Vulkan device at all, whatever the machine has
set_target_properties(repair_engine_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${REPAIR_ENGINE_TEST_DIR}/bin" BUILD_RPATH "\$ORIGIN/../lib")
add_custom_command(OUTPUT "${REPAIR_ENGINE_TEST_DIR}/lib"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${REPAIR_ENGINE_TEST_DIR}"
  COMMAND ${CMAKE_COMMAND} -E create_symlink "${MURRELET_STAGE_DIR}/lib" "${REPAIR_ENGINE_TEST_DIR}/lib")
add_custom_target(repair_engine_test_libs DEPENDS "${REPAIR_ENGINE_TEST_DIR}/lib")
add_dependencies(repair_engine_test repair_engine_test_libs)
