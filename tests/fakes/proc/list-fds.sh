#!/bin/sh
# Prints what each of this shell's open descriptors points at.
for f in /proc/$$/fd/*; do
  echo "$(basename "$f") $(readlink "$f")"
done
