# `cpack -G DEB` in the build folder makes tracewell_VERSION_ARCH.deb from the install rules.
set(CPACK_PACKAGE_NAME tracewell)
set(CPACK_PACKAGE_VENDOR Brackwen)
set(CPACK_PACKAGE_CONTACT "Brackwen <tracewell@brackwen.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for a firmware's debug UART and HDMI picture")
# CPack puts the summary above this text as the synopsis.
set(CPACK_PACKAGE_DESCRIPTION "Tracewell shows the text a bare-metal or emulated firmware prints on its
debug UART (USB serial adapter, pseudo-terminal or TCP, for example QEMU's
serial port) as a time-stamped log, a tag monitor and a table, sends bytes
back, and writes a session log. Beside it, it shows the picture of a V4L2
HDMI grabber with screenshots, MP4 recording and the grabber's sound.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TRACEWELL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The button symbols are drawn from Symbola; without it they would be empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, alsa-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Two builds give the same package: CPack stamps every file with SOURCE_DATE_EPOCH, which is the
# release's unless the caller sets one.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpackproject.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
# A stripped install (as CPack makes it) also drops the compiler's .comment notes, which Debian's
# strip drops too; this rule runs after every other install rule.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program tracewell tracewell-demo-target)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")
include(CPack)
