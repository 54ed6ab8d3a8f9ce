// The one source of each folder's shared-object check (CMakeLists.txt, kobarin_module): the
// folder's own archive, linked whole, is the rest.
