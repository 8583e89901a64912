# AboutTOVEL from the hardware library in a Qt Widgets program installed with
# the rights an install grants, run by the unprivileged user tester on the
# offscreen platform.
export QT_QPA_PLATFORM=offscreen
grant $TOVEL_BIN/about_guest_test /tmp/installed kmem cap_sys_rawio+ep
as_user /tmp/installed/about_guest_test
