/* fxaa3_11_fp: written with the issue that adds the programs using it. */
