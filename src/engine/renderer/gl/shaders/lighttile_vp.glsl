/* Light tiles: one point per tile at the tile's centre. */

IN vec2 attr_Position;
IN vec2 attr_TexCoord0;

OUT(flat) vec2 var_TilePosition;

void main() {
	gl_Position = vec4(attr_Position, 0.0, 1.0);
	gl_PointSize = 1.0;
	var_TilePosition = attr_TexCoord0;
}
