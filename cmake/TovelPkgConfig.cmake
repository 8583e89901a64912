# Writes tovel.pc for the prefix being installed to (cmake --install --prefix
# included), in plain normalised paths: pkg-config then recognises the
# system's own directories and leaves them out of --cflags and --libs.
# Run at install time with TOVEL_PC_IN, TOVEL_PC_OUT, PROJECT_VERSION,
# LIBDIR, INCLUDEDIR and SIMLIBDIR (relative to the prefix, or absolute) set.
cmake_path(SET tovel_pc_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" tovel_pc_prefix "${tovel_pc_prefix}")

function(tovel_pc_dir result dir)
  if(IS_ABSOLUTE "${dir}")
    cmake_path(SET dir NORMALIZE "${dir}")
  else()
    cmake_path(SET dir NORMALIZE "\${prefix}/${dir}")
  endif()
  string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
  set(${result} "${dir}" PARENT_SCOPE)
endfunction()
tovel_pc_dir(tovel_pc_libdir "${LIBDIR}")
tovel_pc_dir(tovel_pc_includedir "${INCLUDEDIR}")
tovel_pc_dir(tovel_pc_simlibdir "${SIMLIBDIR}")

configure_file("${TOVEL_PC_IN}" "${TOVEL_PC_OUT}" @ONLY)
