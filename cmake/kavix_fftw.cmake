# FFTW for the tool and the benchmarks (never for the library): defines the
# INTERFACE target kavix_fftw3 when FFTW's double-precision library is found,
# through pkg-config first and a plain library search second.
include_guard(GLOBAL)

option(KAVIX_WITH_FFTW "Compare against FFTW in the tool and benchmarks when it is installed" ON)

if(KAVIX_WITH_FFTW)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KAVIX_FFTW3 QUIET IMPORTED_TARGET fftw3)
  endif()
  if(KAVIX_FFTW3_FOUND)
    add_library(kavix_fftw3 INTERFACE)
    target_link_libraries(kavix_fftw3 INTERFACE PkgConfig::KAVIX_FFTW3)
  else()
    find_path(KAVIX_FFTW3_INCLUDE_DIR fftw3.h)
    find_library(KAVIX_FFTW3_LIBRARY fftw3)
    if(KAVIX_FFTW3_INCLUDE_DIR AND KAVIX_FFTW3_LIBRARY)
      add_library(kavix_fftw3 INTERFACE)
      target_include_directories(kavix_fftw3 INTERFACE ${KAVIX_FFTW3_INCLUDE_DIR})
      target_link_libraries(kavix_fftw3 INTERFACE ${KAVIX_FFTW3_LIBRARY})
    endif()
  endif()
endif()

if(TARGET kavix_fftw3)
  message(STATUS "kavix: FFTW found; the tool and the benchmarks compare against it")
else()
  message(STATUS "kavix: FFTW not used; the tool and the benchmarks time kavix alone")
endif()
