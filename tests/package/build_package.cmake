# Builds the suite as a packager does, in a Release tree of its own, and leaves under WORK
# what the package tests examine: installed/ (cmake --install) and packages/ (cpack). Only what
# is installed is built: cpack builds nothing more once the install rules' targets are there.
# Invoked as: cmake -D SOURCE=<project> -D WORK=<dir> -D CXX_COMPILER=<c++>
#             -D WARNINGS_AS_ERRORS=<ON|OFF> -D JOBS=<n> -P build_package.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

set(build "${WORK}/build")
file(REMOVE_RECURSE "${WORK}/installed" "${WORK}/packages")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DVARORO_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}"
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
run("${CMAKE_COMMAND}" --build "${build}" --parallel "${JOBS}"
    --target varoro_veda zarn varoro_veda_man)
run("${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK}/installed")
run("${CMAKE_CPACK_COMMAND}" --config "${build}/CPackConfig.cmake" -B "${WORK}/packages")
