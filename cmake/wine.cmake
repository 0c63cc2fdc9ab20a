# Running the Windows build's executables under wine.
#
# ctest starts every target executable through CMAKE_CROSSCOMPILING_EMULATOR;
# here that is wine with a private prefix under the build tree, quiet, with no
# display, without the .NET and HTML engines it would offer to install and
# without the menu builder, which would write desktop entries into $HOME.
# The tests share one persistent wineserver, started by the fixture test
# "wine_session_start" and stopped by "wine_session_stop": a wine process
# that finds a server running starts in a fraction of the time it takes to
# bring one up, and prefix creation happens once, before any test.
#
# Included before any target exists, since targets take their emulator from
# CMAKE_CROSSCOMPILING_EMULATOR when they are created.

if(DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  # The caller brought an emulator of their own: use it as it is.
  return()
endif()

find_program(KAVIX_WINE wine)
find_program(KAVIX_WINESERVER wineserver)
if(NOT KAVIX_WINE OR NOT KAVIX_WINESERVER)
  message(WARNING "wine not found: the Windows executables build but their tests cannot run")
  return()
endif()

set(KAVIX_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(kavix_wine_env
  ${CMAKE_COMMAND} -E env --unset=DISPLAY
  WINEPREFIX=${KAVIX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=)
set(CMAKE_CROSSCOMPILING_EMULATOR ${kavix_wine_env} ${KAVIX_WINE})

if(KAVIX_BUILD_TESTS)
  enable_testing()
  # Tests that run a target program require this fixture.
  set(KAVIX_WINE_FIXTURE kavix_wine)
  set(kavix_wine_session sh ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh)
  add_test(NAME wine_session_start
    COMMAND ${kavix_wine_env} ${kavix_wine_session} start ${KAVIX_WINE} ${KAVIX_WINESERVER})
  add_test(NAME wine_session_stop
    COMMAND ${kavix_wine_env} ${kavix_wine_session} stop ${KAVIX_WINE} ${KAVIX_WINESERVER})
  set_tests_properties(wine_session_start PROPERTIES
    FIXTURES_SETUP ${KAVIX_WINE_FIXTURE} TIMEOUT 300)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP ${KAVIX_WINE_FIXTURE})
endif()
