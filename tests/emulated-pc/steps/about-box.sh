# AboutTOVEL from the hardware library in a Qt Widgets program run by the
# unprivileged user tester, with no right of any kind, on the offscreen
# platform.
export QT_QPA_PLATFORM=offscreen
as_user $TOVEL_BIN/about_guest_test
