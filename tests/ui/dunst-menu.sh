#!/bin/sh
# dunst's context menu, chosen as a person would in dmenu: dunst writes one
# line per action ("#Label (summary) [id,key]"); the line whose label the test
# wrote into $HOME/dunst-choice is picked.
choice=$(cat "$HOME/dunst-choice" 2>/dev/null)
[ -n "$choice" ] || exit 1
grep -F "#$choice (" | head -n 1
