# Settings of the build, compiled into the client through generated/zavora_build_config.h.
# Each has a run-time override by the environment variable of the same name (read where the
# setting is used), so tests and the local run can point the client at the stand-in service.
set(ZAVORA_API_BASE "https://api.zavora.example/pcapi" CACHE STRING
    "base address of the service's web API: an HTTPS origin followed by /pcapi, no trailing /")

set(ZAVORA_FEEDBACK_URL "https://zavora.example/feedback" CACHE STRING
    "the feedback page that the main window's help button opens (an HTTPS address)")

set(KR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zavora_build_config.h.in
               ${KR_GENERATED_DIR}/zavora_build_config.h @ONLY)
