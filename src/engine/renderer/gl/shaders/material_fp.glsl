/* material_fp.glsl: the samplers of the material-system variants, rebuilt from their bindless handles */

#if defined(USE_MATERIAL_SYSTEM)
#if defined(u_ColorMap_initial)
#define u_ColorMap sampler2D(u_ColorMap_initial)
#endif
#if defined(u_DepthMap_initial)
#define u_DepthMap sampler2D(u_DepthMap_initial)
#endif
#if defined(u_DiffuseMap_initial)
#define u_DiffuseMap sampler2D(u_DiffuseMap_initial)
#endif
#if defined(u_NormalMap_initial)
#define u_NormalMap sampler2D(u_NormalMap_initial)
#endif
#if defined(u_HeightMap_initial)
#define u_HeightMap sampler2D(u_HeightMap_initial)
#endif
#if defined(u_MaterialMap_initial)
#define u_MaterialMap sampler2D(u_MaterialMap_initial)
#endif
#if defined(u_LightMap_initial)
#define u_LightMap sampler2D(u_LightMap_initial)
#endif
#if defined(u_DeluxeMap_initial)
#define u_DeluxeMap sampler2D(u_DeluxeMap_initial)
#endif
#if defined(u_GlowMap_initial)
#define u_GlowMap sampler2D(u_GlowMap_initial)
#endif
#if defined(u_CloudMap_initial)
#define u_CloudMap sampler2D(u_CloudMap_initial)
#endif
#if defined(u_CurrentMap_initial)
#define u_CurrentMap sampler2D(u_CurrentMap_initial)
#endif
#if defined(u_PortalMap_initial)
#define u_PortalMap sampler2D(u_PortalMap_initial)
#endif
#if defined(u_EnvironmentMap0_initial)
#define u_EnvironmentMap0 samplerCube(u_EnvironmentMap0_initial)
#endif
#if defined(u_EnvironmentMap1_initial)
#define u_EnvironmentMap1 samplerCube(u_EnvironmentMap1_initial)
#endif
#if defined(u_ColorMapCube_initial)
#define u_ColorMapCube samplerCube(u_ColorMapCube_initial)
#endif
#if defined(u_LightGrid1_initial)
#define u_LightGrid1 sampler3D(u_LightGrid1_initial)
#endif
#if defined(u_LightGrid2_initial)
#define u_LightGrid2 sampler3D(u_LightGrid2_initial)
#endif
#if defined(u_LightTiles_initial)
#define u_LightTiles usampler3D(u_LightTiles_initial)
#endif
#endif
