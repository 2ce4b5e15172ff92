# The desktop application shell: GtkApplication, the main window with its web
# view, the embedded page, the bridge and the plug-ins.
enable_language(ASM)  # embedded.S pulls the packed page in with .incbin
pkg_check_modules(SHELL_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# The tray icon's menu (dbusmenu; the status-notifier item itself is GDBus) and
# the global shortcuts (key grabs on X).
pkg_check_modules(SHELL_DESKTOP REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4 xcb x11)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# The build tool that packs the page into the program.
add_executable(murrelet-embed "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp")
target_link_libraries(murrelet-embed PRIVATE PkgConfig::BROTLI)
set_target_properties(murrelet-embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

# The page: app/web's build output once app/web has a package.json, else a
# placeholder page. The glob makes the build notice when package.json appears.
set(MURRELET_WEB_DIR "${CMAKE_SOURCE_DIR}/app/web")
option(MURRELET_PLACEHOLDER_PAGE "Embed the small placeholder page instead of building app/web" OFF)
file(GLOB MURRELET_WEB_PACKAGE CONFIGURE_DEPENDS "${MURRELET_WEB_DIR}/package.json")
if(MURRELET_WEB_PACKAGE AND NOT MURRELET_PLACEHOLDER_PAGE)
  file(GLOB_RECURSE MURRELET_WEB_SOURCES CONFIGURE_DEPENDS
    "${MURRELET_WEB_DIR}/src/*" "${MURRELET_WEB_DIR}/public/*")
  file(GLOB MURRELET_WEB_TOP CONFIGURE_DEPENDS
    "${MURRELET_WEB_DIR}/index.html" "${MURRELET_WEB_DIR}/package.json" "${MURRELET_WEB_DIR}/package-lock.json"
    "${MURRELET_WEB_DIR}/vite.config.*" "${MURRELET_WEB_DIR}/tsconfig*.json")
  # Each build directory builds the page into a folder of its own, so two
  # builds (or the page's own tests) never race on one output folder.
  set(MURRELET_PAGE_DIR "${CMAKE_BINARY_DIR}/page/dist")
  set(MURRELET_PAGE_STAMP "${CMAKE_BINARY_DIR}/page/build.stamp")
  add_custom_command(OUTPUT "${MURRELET_PAGE_STAMP}"
    COMMAND npm run build -- --outDir "${MURRELET_PAGE_DIR}" --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch "${MURRELET_PAGE_STAMP}"
    WORKING_DIRECTORY "${MURRELET_WEB_DIR}"
    DEPENDS ${MURRELET_WEB_SOURCES} ${MURRELET_WEB_TOP}
    COMMENT "Building the page (npm run build)"
    USES_TERMINAL)
else()
  set(MURRELET_PAGE_DIR "${CMAKE_SOURCE_DIR}/app/config/placeholder-page")
  file(GLOB_RECURSE MURRELET_PAGE_STAMP CONFIGURE_DEPENDS "${MURRELET_PAGE_DIR}/*")
endif()

set(MURRELET_EMBED_DIR "${CMAKE_BINARY_DIR}/embedded")
set(MURRELET_CONFIG_FILE "${CMAKE_SOURCE_DIR}/app/config/murrelet.conf.json")
set(MURRELET_ICON_FILE "${CMAKE_SOURCE_DIR}/app/config/icons/32x32.rgba")
add_custom_command(
  OUTPUT "${MURRELET_EMBED_DIR}/embed.stamp" "${MURRELET_EMBED_DIR}/embedded.S" "${MURRELET_EMBED_DIR}/page_index.inc"
         "${MURRELET_EMBED_DIR}/page.bin" "${MURRELET_EMBED_DIR}/config.json" "${MURRELET_EMBED_DIR}/icon.rgba"
  COMMAND murrelet-embed --out "${MURRELET_EMBED_DIR}" --page "${MURRELET_PAGE_DIR}"
          --file "config.json=${MURRELET_CONFIG_FILE}" --file "icon.rgba=${MURRELET_ICON_FILE}"
  DEPENDS murrelet-embed ${MURRELET_PAGE_STAMP} "${MURRELET_CONFIG_FILE}" "${MURRELET_ICON_FILE}"
  COMMENT "Embedding the page")
set_source_files_properties("${MURRELET_EMBED_DIR}/embedded.S" PROPERTIES
  GENERATED TRUE
  OBJECT_DEPENDS "${MURRELET_EMBED_DIR}/page.bin;${MURRELET_EMBED_DIR}/config.json;${MURRELET_EMBED_DIR}/icon.rgba")
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/embedded.cpp" PROPERTIES
  OBJECT_DEPENDS "${MURRELET_EMBED_DIR}/page_index.inc")

murrelet_library(murrelet_platform
  app.cpp window.cpp scheme.cpp bridge.cpp bridge_message.cpp memory_return.cpp shell_ops.cpp window_ops.cpp
  opener.cpp dialogs.cpp clipboard.cpp os_info.cpp e2e_driver.cpp window_access.cpp
  config.cpp acl.cpp assets.cpp page_document.cpp start_state_ahead.cpp embedded.cpp plugins.cpp global_shortcuts.cpp tray_icon.cpp autostart.cpp "${MURRELET_EMBED_DIR}/embedded.S")
target_include_directories(murrelet_platform PRIVATE "${MURRELET_EMBED_DIR}")
# Development: the window loads the page from its development server (npm run dev
# in app/web) instead of the embedded copy, so page edits show without a rebuild.
option(MURRELET_DEV_SERVER "Load the page from http://localhost:1420 (vite dev server)" OFF)
if(MURRELET_DEV_SERVER)
  target_compile_definitions(murrelet_platform PRIVATE MURRELET_DEV_URL="http://localhost:1420")
endif()
target_link_libraries(murrelet_platform PUBLIC murrelet_platform_base PkgConfig::SHELL_GUI
  PRIVATE PkgConfig::BROTLI PkgConfig::SHELL_DESKTOP)

murrelet_test(platform_shell_test SOURCES assets_test.cpp acl_test.cpp config_test.cpp plugins_test.cpp
  bridge_message_test.cpp page_document_test.cpp start_state_ahead_test.cpp memory_return_test.cpp
  LIBS murrelet_platform PkgConfig::BROTLI)
target_compile_definitions(platform_shell_test PRIVATE MURRELET_CONFIG_DIR="${CMAKE_SOURCE_DIR}/app/config")

# The tray icon as a tray host meets it, on a session bus of the test's own.
murrelet_test(platform_tray_test SOURCES tray_icon_test.cpp LIBS murrelet_platform PkgConfig::SHELL_DESKTOP
  LABELS integration LAUNCHER dbus-run-session --)

# Key grabs on the test's X display and the autostart entry on disk.
murrelet_test(platform_desktop_test SOURCES desktop_plugins_test.cpp
  LIBS murrelet_platform PkgConfig::SHELL_DESKTOP LABELS integration)
