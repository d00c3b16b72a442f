# ---- The emulated USB cartridge and the virtual cartridge program ----------
# Included from testing/CMakeLists.txt. Needs umockdev (Debian: umockdev,
# libumockdev-dev); without it these targets and their tests are left out.
if(NOT WIN32 AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
  find_program(QUORVEL_UMOCKDEV_WRAPPER umockdev-wrapper)
endif()

if(UMOCKDEV_FOUND AND QUORVEL_UMOCKDEV_WRAPPER)
  set(QUORVEL_HAVE_UMOCKDEV ON CACHE INTERNAL "umockdev is there for the emulated cartridge")

  add_library(quorvel_emulated_cartridge emulated_cartridge.cpp)
  target_include_directories(quorvel_emulated_cartridge PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quorvel_emulated_cartridge PUBLIC quorvel_testing PRIVATE PkgConfig::UMOCKDEV)
  target_compile_definitions(quorvel_emulated_cartridge PRIVATE
    QUORVEL_UMOCKDEV_WRAPPER="${QUORVEL_UMOCKDEV_WRAPPER}")

  # Holds umockdev's path lock across fork() in the programs the virtual
  # cartridge starts (see fork_guard.cpp); it sits beside that program.
  find_package(Threads REQUIRED)
  add_library(quorvel-fork-guard SHARED fork_guard.cpp)
  target_link_libraries(quorvel-fork-guard PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  set_target_properties(quorvel-fork-guard PROPERTIES PREFIX lib)
  # Preloaded into programs that are not sanitized (a browser), it carries
  # no sanitizer runtime even in a sanitizer build.
  target_compile_options(quorvel-fork-guard PRIVATE -fno-sanitize=all)
  target_link_options(quorvel-fork-guard PRIVATE -fno-sanitize=all)

  # Runs the window with the emulated cartridge plugged in (see
  # scripts/run-virtual-cartridge).
  add_executable(quorvel-virtual-cartridge virtual_cartridge_main.cpp)
  target_link_libraries(quorvel-virtual-cartridge PRIVATE quorvel_emulated_cartridge)
  add_dependencies(quorvel-virtual-cartridge quorvel-fork-guard)
else()
  set(QUORVEL_HAVE_UMOCKDEV OFF CACHE INTERNAL "umockdev is there for the emulated cartridge")
  # Said only where umockdev could be had: elsewhere nothing is missing.
  if(NOT WIN32 AND NOT APPLE)
    message(STATUS "umockdev not found: no emulated cartridge, no virtual cartridge, no emulated tests")
  endif()
endif()
# ---- end of the emulated cartridge ------------------------------------------
