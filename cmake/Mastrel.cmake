# Shared build rules of the project.

if(MASTREL_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MASTREL_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MASTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MASTREL_SANITIZE must be empty, asan or tsan")
endif()

if(MASTREL_FUZZ)
  # The parsers are instrumented for coverage; the fuzz executables add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own code builds warning-free.
function(mastrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# mastrel_library(name [QT] DIRS dir... [EXCLUDE file...] LIBS lib...)
# A static library of every .cpp in the given folders (relative to the current source dir),
# except the EXCLUDE files (relative too), which another library of the folder builds.
function(mastrel_library name)
  cmake_parse_arguments(ML "QT" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  if(NOT ML_DIRS)
    set(ML_DIRS .)
  endif()
  set(sources)
  foreach(dir ${ML_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  foreach(file ${ML_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ML_LIBS})
  if(ML_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  mastrel_warnings(${name})
endfunction()

# mastrel_test(name LABEL label DIRS dir... LIBS lib...)
# One GoogleTest executable from every .cpp in the given folders under tests/.
function(mastrel_test name)
  cmake_parse_arguments(MT "" "LABEL" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir ${MT_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${MT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    MASTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MASTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  mastrel_warnings(${name})
  # The CTest names are the tests' own: a parameterised case is named by its suite's name
  # generator (the device shape or case), not by a print of its parameter.
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${MT_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
