/* processSurfaces_cp: written with the issue that adds the programs using it. */
