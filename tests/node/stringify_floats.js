// Writes JSON.stringify of an array of 32-bit floats, each widened to a
// number (a double) as typed arrays do, for the writer's differential test.
// Usage: node stringify_floats.js <little-endian float32 file> <output file>
const fs = require('fs');

const [input, output] = process.argv.slice(2);
const bytes = fs.readFileSync(input);
const floats = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
fs.writeFileSync(output, JSON.stringify(Array.from(floats)));
