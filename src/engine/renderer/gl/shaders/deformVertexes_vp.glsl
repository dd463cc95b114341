/* The deform function every vertex source calls. DEFORM_STEPS, defined in front of this text,
   is a list of DSTEP_ macro calls working on a source vector and a generated value:
   DSTEP_LOAD_* pick the source (position, normal, texture coordinates, colour or a constant
   vector, each scaled component-wise), a generator turns the source into a value, and
   DSTEP_MODIFY_* add base + amplitude * value, times the source, to the vertex. */

const float DEFORM_PI = 3.14159265;

float DeformHash(vec3 p) {
	return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
}

/* Smooth value noise in -1 .. 1. */
float DeformNoise(vec3 p) {
	vec3 cell = floor(p);
	vec3 f = fract(p);
	f = f * f * (3.0 - 2.0 * f);
	float n000 = DeformHash(cell);
	float n100 = DeformHash(cell + vec3(1.0, 0.0, 0.0));
	float n010 = DeformHash(cell + vec3(0.0, 1.0, 0.0));
	float n110 = DeformHash(cell + vec3(1.0, 1.0, 0.0));
	float n001 = DeformHash(cell + vec3(0.0, 0.0, 1.0));
	float n101 = DeformHash(cell + vec3(1.0, 0.0, 1.0));
	float n011 = DeformHash(cell + vec3(0.0, 1.0, 1.0));
	float n111 = DeformHash(cell + vec3(1.0, 1.0, 1.0));
	float x0 = mix(mix(n000, n100, f.x), mix(n010, n110, f.x), f.y);
	float x1 = mix(mix(n001, n101, f.x), mix(n011, n111, f.x), f.y);
	return 2.0 * mix(x0, x1, f.z) - 1.0;
}

float DeformSum(vec3 v) {
	return v.x + v.y + v.z;
}

#define DSTEP_LOAD_POS(X, Y, Z) source = pos.xyz * vec3(X, Y, Z);
#define DSTEP_LOAD_NORM(X, Y, Z) source = normal * vec3(X, Y, Z);
#define DSTEP_LOAD_COLOR(X, Y, Z) source = color.rgb * vec3(X, Y, Z);
#define DSTEP_LOAD_TC(X, Y, Z) source = vec3(st, 1.0) * vec3(X, Y, Z);
#define DSTEP_LOAD_VEC(X, Y, Z) source = vec3(X, Y, Z);

/* Generators: (phase, spread, frequency); the argument is phase + spread * sum(source) + time * frequency. */
#define DSTEP_ARG(P, S, F) ((P) + (S) * DeformSum(source) + time * (F))
#define DSTEP_NONE(P, S, F) value = vec3(0.0);
#define DSTEP_SIN(P, S, F) value = vec3(sin(2.0 * DEFORM_PI * DSTEP_ARG(P, S, F)));
#define DSTEP_SQUARE(P, S, F) value = vec3(fract(DSTEP_ARG(P, S, F)) < 0.5 ? 1.0 : -1.0);
#define DSTEP_TRIANGLE(P, S, F) value = vec3(1.0 - 4.0 * abs(fract(DSTEP_ARG(P, S, F) + 0.25) - 0.5));
#define DSTEP_SAWTOOTH(P, S, F) value = vec3(fract(DSTEP_ARG(P, S, F)));
#define DSTEP_INV_SAWTOOTH(P, S, F) value = vec3(1.0 - fract(DSTEP_ARG(P, S, F)));
#define DSTEP_NOISE(P, S, F) value = vec3(DeformNoise(source + vec3(0.0, 0.0, time * (F))), \
	DeformNoise(source.yzx + vec3(17.0, 0.0, time * (F))), DeformNoise(source.zxy + vec3(0.0, 31.0, time * (F))));
/* Rotation about the z axis by X turns per second, growing by Y per second in a cycle of Z seconds
   (a Z of 0 means no cycle); the value is the fraction of the cycle, for fading. */
#define DSTEP_ROTGROW(X, Y, Z) { \
	float cycle = (Z) > 0.0 ? fract(time / max((Z), 0.0001)) : 0.0; \
	float angle = 2.0 * DEFORM_PI * (X) * time; \
	float grow = 1.0 + (Y) * ((Z) > 0.0 ? cycle * (Z) : time); \
	mat2 rotation = mat2(cos(angle), sin(angle), -sin(angle), cos(angle)); \
	pos.xy = rotation * pos.xy * grow; \
	value = vec3(cycle); }

/* Modifiers: (base, amplitude, scale). */
#define DSTEP_MODIFY_POS(B, A, S) pos.xyz += (S) * ((B) + (A) * value) * source;
#define DSTEP_MODIFY_NORM(B, A, S) normal = normalize(normal + (S) * ((B) + (A) * value));
#define DSTEP_MODIFY_COLOR(B, A, S) color.rgb = clamp(source * ((A) + (B) * value) + (S), 0.0, 1.0);

void DeformVertex(inout vec4 pos, inout vec3 normal, inout vec2 st, inout vec4 color, in float time) {
	vec3 source = vec3(0.0);
	vec3 value = vec3(0.0);
	DEFORM_STEPS
}
