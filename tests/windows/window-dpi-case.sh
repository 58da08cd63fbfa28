#!/usr/bin/env bash
# window-dpi-case.sh DPI WINDOW_CHECK LAYOUT_CHECK SCREENSHOT_FOLDER
# The downloader's window on a screen of another DPI: sets LogPixels in the
# Wine prefix's registry (HKCU\Control Panel\Desktop) for the two checks,
# which then expect the window at that DPI (MIREL_EXPECT_DPI), its layout
# scaled and its pictures saved in SCREENSHOT_FOLDER; the prefix's own value
# comes back afterwards. Changes the whole prefix: run it alone (RUN_SERIAL).
set -uo pipefail
dpi=$1 window_check=$2 layout_check=$3 folder=$4
key='HKCU\Control Panel\Desktop'
before=$(wine reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
restore() {
  if [ -n "$before" ]; then
    wine reg add "$key" /v LogPixels /t REG_DWORD /d "$((before))" /f >/dev/null 2>&1
  else
    wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1
  fi
}
trap restore EXIT
wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
  { echo "FAILED: cannot set LogPixels"; exit 1; }
export MIREL_EXPECT_DPI=$dpi
mkdir -p "$folder"
failed=0
wine "$window_check" \
  --gtest_filter='Window.IsDrawnAtTheScreensDpi:Window.PicturesOfItsStatesAreSaved:WindowTest.SizeStylePlaceIconAndTitle:WindowTest.ControlsLieWhereTheFormHasThem:WindowTest.TheFontHasEveryKoreanLetter' \
  "$folder" || failed=1
wine "$layout_check" --gtest_filter='Rows/LayoutRow.*' || failed=1
exit $failed
