# The program's HTTP client (libcurl), used by downloads, providers and reports.
# libcurl is opened on first use (curl_library.cpp): only its header is needed here.
murrelet_library(murrelet_http http.cpp curl_library.cpp)
target_include_directories(murrelet_http PUBLIC $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(murrelet_http PUBLIC murrelet_platform_base PRIVATE ${CMAKE_DL_LIBS})

# The tests start loopback servers, one of them speaking TLS with a certificate made on the spot.
if(NOT TARGET PkgConfig::CPP_HTTPLIB)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
murrelet_test(http_test SOURCES http_test.cpp LIBS murrelet_http PkgConfig::CPP_HTTPLIB LABELS integration)
# Requests are written as designated initializers naming only what they set.
target_compile_options(http_test PRIVATE -Wno-missing-field-initializers)
