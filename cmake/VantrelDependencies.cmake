# Finding what the build needs. A missing dependency stops the configure step
# with the Debian package that brings it; scripts/setup.sh installs them all.

# Debian packages of the Qt 6 modules we use.
set(_vantrel_qt_package_Core qt6-base-dev)
set(_vantrel_qt_package_Gui qt6-base-dev)
set(_vantrel_qt_package_Widgets qt6-base-dev)
set(_vantrel_qt_package_Network qt6-base-dev)
set(_vantrel_qt_package_Concurrent qt6-base-dev)
set(_vantrel_qt_package_Sql qt6-base-dev)
set(_vantrel_qt_package_Test qt6-base-dev)
set(_vantrel_qt_package_Multimedia qt6-multimedia-dev)
set(_vantrel_qt_package_Svg qt6-svg-dev)
set(_vantrel_qt_package_WebEngineCore qt6-webengine-dev)
set(_vantrel_qt_package_WebEngineWidgets qt6-webengine-dev)
set(_vantrel_qt_package_WebChannel qt6-webchannel-dev)

# Debian packages of the pkg-config modules we use.
set(_vantrel_pc_package_libavcodec libavcodec-dev)
set(_vantrel_pc_package_libavformat libavformat-dev)
set(_vantrel_pc_package_libavutil libavutil-dev)
set(_vantrel_pc_package_libswresample libswresample-dev)
set(_vantrel_pc_package_libswscale libswscale-dev)
set(_vantrel_pc_package_opus libopus-dev)

function(_vantrel_missing what packages)
    message(FATAL_ERROR "${what} was not found: install the Debian package(s) ${packages} "
                        "(bash scripts/setup.sh installs everything the build needs)")
endfunction()

# vantrel_find_qt(Component...): Qt 6 modules. A macro, so that Qt's variables
# reach the caller's scope as find_package's would.
macro(vantrel_find_qt)
    foreach(_vantrel_component IN ITEMS ${ARGN})
        find_package(Qt6 QUIET COMPONENTS ${_vantrel_component})
        if(NOT Qt6${_vantrel_component}_FOUND)
            _vantrel_missing("Qt 6 ${_vantrel_component}" "${_vantrel_qt_package_${_vantrel_component}}")
        endif()
    endforeach()
endmacro()

# vantrel_find_pkgconfig(PREFIX module...): pkg-config modules as the imported
# target PkgConfig::PREFIX.
macro(vantrel_find_pkgconfig prefix)
    find_package(PkgConfig QUIET)
    if(NOT PkgConfig_FOUND)
        _vantrel_missing("pkg-config" "pkg-config")
    endif()
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
    if(NOT ${prefix}_FOUND)
        set(_vantrel_packages)
        foreach(_vantrel_module IN ITEMS ${ARGN})
            pkg_check_modules(_vantrel_one QUIET ${_vantrel_module})
            if(NOT _vantrel_one_FOUND)
                list(APPEND _vantrel_packages ${_vantrel_pc_package_${_vantrel_module}})
            endif()
        endforeach()
        list(JOIN _vantrel_packages " " _vantrel_packages)
        _vantrel_missing("pkg-config module(s) ${ARGN}" "${_vantrel_packages}")
    endif()
endmacro()

# vantrel_find_package(Name "debian packages" [find_package arguments...])
macro(vantrel_find_package name packages)
    find_package(${name} QUIET ${ARGN})
    if(NOT ${name}_FOUND)
        _vantrel_missing("${name}" "${packages}")
    endif()
endmacro()

# vantrel_find_program(VAR "debian package" names...)
macro(vantrel_find_program var package)
    find_program(${var} NAMES ${ARGN})
    if(NOT ${var})
        _vantrel_missing("The program ${ARGV2}" "${package}")
    endif()
endmacro()
