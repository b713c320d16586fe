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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The button symbols are drawn from Symbola; without it they would be empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, alsa-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
