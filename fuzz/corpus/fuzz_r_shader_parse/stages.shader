table t { snap { 1, 2 } }
textures/a
{
	deformVertexes wave 8 sin 0 1 0 2
	skyParms - 0 -
	when low textures/b
	{
		map $lightmap
		rgbGen identity
	}
	{
		animMap 2 a b c
		blendFunc GL_DST_COLOR GL_ZERO
		tcMod turb 0 1 0 2
		scroll time * t[time], 1
		normalScale 1 2
		alphaFunc GE128
	}
	diffuseMap x
}
