/* material_fp: written with the issue that adds the programs using it. */
