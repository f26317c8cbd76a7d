# The fixture "stand_in": tests/http/stand_in.sh starts the service stand-in (plain HTTP, HTTPS
# with the test CA, HTTPS with an untrusted CA) before the tests that need it and stops it after
# them; those tests find it through ZAVORA_TEST_SERVICE_DIR.
include_guard(GLOBAL)

# The include guard skips this file in later folders, so the function must not rely on
# variables set here.
set(KR_STAND_IN_DIR ${CMAKE_BINARY_DIR}/stand-in)
add_test(NAME stand_in_start
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/stand_in.sh start ${KR_STAND_IN_DIR})
add_test(NAME stand_in_stop
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/stand_in.sh stop ${KR_STAND_IN_DIR})
set_tests_properties(stand_in_start PROPERTIES FIXTURES_SETUP stand_in)
set_tests_properties(stand_in_stop PROPERTIES FIXTURES_CLEANUP stand_in)

# kr_add_stand_in_test(<name> <label> <sources...>): a test program that talks to the stand-in.
# They share its servers (scenarios, request records), so ctest runs them one at a time.
function(kr_add_stand_in_test name label)
  kr_add_test(NAME ${name} SOURCES ${ARGN} LIBS zavora_lib LABELS ${label})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED stand_in RESOURCE_LOCK stand_in
                       ENVIRONMENT "ZAVORA_TEST_SERVICE_DIR=${CMAKE_BINARY_DIR}/stand-in")
endfunction()
