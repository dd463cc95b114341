/* material_vp: written with the issue that adds the programs using it. */
