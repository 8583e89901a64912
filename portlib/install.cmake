# Install layout: the hardware library in <libdir>, the simulated one in
# <libdir>/tovel/sim (so a program reaches it only when told to), the
# header, tovel.pc and the CMake package (find_package(Tovel), tovel::tovel).
# Each library file has its About box module (about/) in its own directory.
include(CMakePackageConfigHelpers)

install(TARGETS tovel EXPORT TovelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel)
install(TARGETS tovel_sim
  LIBRARY DESTINATION ${TOVEL_SIM_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(FILES include/tovel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

install(EXPORT TovelTargets NAMESPACE tovel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovel COMPONENT devel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TovelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TovelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TovelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TovelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TovelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovel COMPONENT devel)

# tovel.pc is written when installing, for the prefix installed to.
set(tovel_pc ${CMAKE_CURRENT_BINARY_DIR}/installed/tovel.pc)
install(CODE "
  set(TOVEL_PC_IN \"${PROJECT_SOURCE_DIR}/cmake/tovel.pc.in\")
  set(TOVEL_PC_OUT \"${tovel_pc}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(SIMLIBDIR \"${TOVEL_SIM_LIBDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/TovelPkgConfig.cmake\")
  " COMPONENT devel)
install(FILES ${tovel_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# The directory of the processes' turns at the kernel's ports.
set(TOVEL_TMPFILES ${CMAKE_CURRENT_BINARY_DIR}/tovel.tmpfiles)
set(TOVEL_TMPFILES ${TOVEL_TMPFILES} PARENT_SCOPE)  # the emulated PC applies it too
configure_file(tovel.tmpfiles.in ${TOVEL_TMPFILES} @ONLY)
install(FILES ${TOVEL_TMPFILES} RENAME tovel.conf DESTINATION ${TOVEL_TMPFILES_DIR} COMPONENT runtime)
