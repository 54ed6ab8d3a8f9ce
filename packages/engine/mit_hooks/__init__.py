"""Shared pieces of the engine folder's programs.

batch_translate.py runs from the system folder's copy, cover_split.py from the engine folder;
both find this package beside them, which is why the code they share lives here.
"""
