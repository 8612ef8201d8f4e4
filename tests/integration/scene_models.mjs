// Scenes a person may ask for, as the relay writes them: for the scene
// table of the real program and the scene benchmark.

// Ten labelled torus knots turning, as a person may ask for.
export const KNOTS = `function build(THREE, scene, api) {
  const colours = ["#e5484d", "#3d7bd9", "#46a758", "#f5a623", "#8e4ec6", "#12a594", "#e54666", "#ffb224", "#0090ff", "#30a46c"];
  const knots = [];
  for (let i = 0; i < 10; i++) {
    const knot = new THREE.Mesh(new THREE.TorusKnotGeometry(0.6, 0.2, 160, 24),
      new THREE.MeshStandardMaterial({ color: colours[i], roughness: 0.4 }));
    knot.position.set((i % 5) * 1.8 - 3.6, Math.floor(i / 5) * 1.8 - 0.9, 0);
    scene.add(knot);
    knots.push(knot);
    api.label(knot, "Nudo " + (i + 1));
  }
  api.onFrame((t) => knots.forEach((knot, i) => { knot.rotation.x = t * (0.5 + i * 0.05); knot.rotation.y = t * 0.7; }));
}`;
// A 100,000-triangle surface whose positions move and whose normals are
// made again every frame.
export const SURFACE = `function build(THREE, scene, api) {
  const geometry = new THREE.PlaneGeometry(4, 4, 224, 224);
  const surface = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ color: "#3d7bd9", side: THREE.DoubleSide }));
  surface.rotation.x = -Math.PI / 2.5;
  scene.add(surface);
  api.label(surface, "Superficie");
  const position = geometry.attributes.position;
  const base = Float32Array.from(position.array);
  api.onFrame((t) => {
    for (let i = 0; i < position.count; i++)
      position.array[3 * i + 2] = 0.35 * Math.sin(base[3 * i] * 3 + t * 2) * Math.cos(base[3 * i + 1] * 3 + t * 1.5);
    position.needsUpdate = true;
    geometry.computeVertexNormals();
  });
}`;
