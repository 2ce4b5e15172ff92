# The command dispatcher: links every subsystem whose commands it routes.
murrelet_library(murrelet_dispatch dispatcher.cpp core_commands.cpp)
target_link_libraries(murrelet_dispatch PUBLIC murrelet_core_base)
foreach(sub settings store notes models transcribe audio recordings writing shell service)
  if(TARGET murrelet_${sub})
    target_link_libraries(murrelet_dispatch PUBLIC murrelet_${sub})
  endif()
endforeach()

murrelet_test(dispatcher_test SOURCES dispatcher_test.cpp LIBS murrelet_dispatch)

# Start-up, events and the process entry need the desktop shell.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/app_core.cmake")
  include(app_core.cmake)
endif()
