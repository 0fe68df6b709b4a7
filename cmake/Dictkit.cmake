# Shared build settings: warnings, sanitizers, and the helpers that every
# library and test folder uses so that their CMakeLists stay a few lines long.

add_library(dictkit_options INTERFACE)
target_compile_options(dictkit_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wno-missing-field-initializers
  $<$<BOOL:${DICTKIT_WERROR}>:-Werror>)
target_compile_definitions(dictkit_options INTERFACE
  QT_NO_KEYWORDS)
if(DICTKIT_SANITIZE)
  target_compile_options(dictkit_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(dictkit_options INTERFACE -fsanitize=address,undefined)
endif()

# dictkit_library(name [DEPS ...]): a static library from every source file of
# the current folder; its headers are included as <folder/header.h>.
function(dictkit_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC dictkit_options ${ARG_DEPS})
  else()
    # A folder whose code has not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE dictkit_options ${ARG_DEPS})
  endif()
endfunction()

# dictkit_test(name SOURCES ... LIBS ... LABELS ... [ENV ...] [TIMEOUT s] [XVFB])
# A Qt Test executable registered with CTest. Tests run with a private HOME and
# XDG folders so that they never touch the user's registry, log or trash.
function(dictkit_test name)
  cmake_parse_arguments(ARG "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test has the platform's session part linked in (platform/desktop.h),
  # as the program has it once its desktop module is loaded.
  target_link_libraries(${name} PRIVATE Qt6::Test dictkit_options ${ARG_LIBS} dictkit_platform_session_whole)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  # The session bus of a test's own (tests/common/privatebus.h).
  target_compile_definitions(${name} PRIVATE DICTKIT_PRIVATE_BUS_CONFIG="${PROJECT_SOURCE_DIR}/tests/common/private-bus.conf")
  set(home ${CMAKE_CURRENT_BINARY_DIR}/home/${name})
  set(cmd $<TARGET_FILE:${name}>)
  if(ARG_XVFB)
    set(cmd ${PROJECT_SOURCE_DIR}/tests/common/with-xvfb ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(env
    "DICTKIT_TEST_HOME=${home}"
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/.config"
    "XDG_DATA_HOME=${home}/.local/share"
    "XDG_CACHE_HOME=${home}/.cache"
    "XDG_RUNTIME_DIR=${home}/.runtime"
    "DICTKIT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "DICTKIT_BINARY_DIR=${PROJECT_BINARY_DIR}"
    "ASAN_OPTIONS=detect_leaks=0"
    ${ARG_ENV})
  if(NOT ARG_XVFB)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
  add_custom_command(TARGET ${name} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E make_directory ${home}/.config ${home}/.local/share ${home}/.cache ${home}/.runtime
    COMMAND chmod 700 ${home}/.runtime)
endfunction()
