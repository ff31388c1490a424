// Pages for the benchmarks:
//   /fps.html?seconds=N   a game's frame load, for the frame-rate benchmark: a canvas that fills
//                         the window, first drawn in 2D with 2,500 moving sprites, then with
//                         WebGL (a field of lit, turning cubes), each for N seconds (default 10,
//                         1 to 120) after one second of warm-up. It reports
//                         "report fps=start" when the 2D phase's counting begins and, at the end,
//                         "report fps=2d:<frames per second>,gl:<frames per second>,size:<W>x<H>"
//                         (the canvas in CSS pixels).
//   /fps-enter.html       moves the page on to "/fps.html?do=entergame&<its own query>": as a
//                         login page it makes the client open its game window on the frame load.
#include "portal/PortalState.h"

namespace portal {

namespace {

// The warm-up and the count live in phase. The first animation frame at least 1000 ms after the
// phase began restarts the count, and the result is frames * 1000 / elapsed, so 600 frames over
// 10,000 ms gives 60. Because phase.first belongs to the function rather than to one call, "start"
// is reported once, by the 2D phase. The 2D canvas is removed before WebGL starts. A browser
// without a WebGL context ends that phase at once with 0, which is reported as gl:0.00.
const char kFpsPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>fps</title>
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #102030; }
canvas { display: block; width: 100vw; height: 100vh; }</style></head>
<body><canvas id="c2d"></canvas>
<script>
var seconds = Math.min(120, Math.max(1, parseInt(new URLSearchParams(location.search).get('seconds') || '10', 10)));
function report(result) { return fetch('/report.php?what=fps&result=' + encodeURIComponent(result)); }

// Counts the frames drawn by step from one second after the phase starts, for `seconds`.
function phase(step, done) {
  var began = performance.now(), counting = null, frames = 0;
  function frame(now) {
    step(now);
    if (counting === null && now - began >= 1000) {
      counting = now;
      frames = 0;
      if (phase.first) { phase.first = false; report('start'); }
    } else if (counting !== null) {
      frames++;
      if (now - counting >= seconds * 1000) { done(frames * 1000 / (now - counting)); return; }
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
}
phase.first = true;

function twoD(done) {
  var canvas = document.getElementById('c2d');
  canvas.width = innerWidth; canvas.height = innerHeight;
  var g = canvas.getContext('2d');
  var sprite = document.createElement('canvas');
  sprite.width = sprite.height = 32;
  var s = sprite.getContext('2d');
  var grad = s.createRadialGradient(16, 16, 2, 16, 16, 16);
  grad.addColorStop(0, '#ffe680'); grad.addColorStop(1, 'rgba(255,120,40,0)');
  s.fillStyle = grad; s.fillRect(0, 0, 32, 32);
  var n = 2500, xs = [], ys = [], vx = [], vy = [];
  for (var i = 0; i < n; i++) {
    xs.push(Math.random() * canvas.width); ys.push(Math.random() * canvas.height);
    vx.push(Math.random() * 4 - 2); vy.push(Math.random() * 4 - 2);
  }
  phase(function () {
    g.fillStyle = '#102030'; g.fillRect(0, 0, canvas.width, canvas.height);
    for (var i = 0; i < n; i++) {
      xs[i] += vx[i]; ys[i] += vy[i];
      if (xs[i] < 0 || xs[i] > canvas.width) vx[i] = -vx[i];
      if (ys[i] < 0 || ys[i] > canvas.height) vy[i] = -vy[i];
      g.drawImage(sprite, xs[i] - 16, ys[i] - 16);
    }
  }, function (fps) { canvas.remove(); done(fps); });
}

function webgl(done) {
  var canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  canvas.width = innerWidth; canvas.height = innerHeight;
  var gl = canvas.getContext('webgl');
  if (!gl) { done(0); return; }
  function shader(type, text) { var x = gl.createShader(type); gl.shaderSource(x, text); gl.compileShader(x); return x; }
  var program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER,
    'attribute vec3 p; attribute vec3 n; uniform float t; uniform vec2 o; uniform float a; varying float l;' +
    'void main() { float c = cos(t), s = sin(t);' +
    ' vec3 q = vec3(c * p.x + s * p.z, p.y, -s * p.x + c * p.z);' +
    ' vec3 m = vec3(c * n.x + s * n.z, n.y, -s * n.x + c * n.z);' +
    ' l = 0.3 + 0.7 * max(dot(m, normalize(vec3(0.4, 0.8, 0.6))), 0.0);' +
    ' gl_Position = vec4(q.x * 0.04 / a + o.x, q.y * 0.04 + o.y, q.z * 0.04, 1.0); }'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
    'precision mediump float; varying float l; void main() { gl_FragColor = vec4(0.2 * l, 0.6 * l, l, 1.0); }'));
  gl.linkProgram(program); gl.useProgram(program);
  var faces = [[1,0,0],[-1,0,0],[0,1,0],[0,-1,0],[0,0,1],[0,0,-1]], data = [];
  faces.forEach(function (f) {
    var u = f[0] ? [0,1,0] : [1,0,0], v = [f[1]*u[2]-f[2]*u[1], f[2]*u[0]-f[0]*u[2], f[0]*u[1]-f[1]*u[0]];
    var corner = function (a, b) { return [f[0]+a*u[0]+b*v[0], f[1]+a*u[1]+b*v[1], f[2]+a*u[2]+b*v[2]]; };
    [[-1,-1],[1,-1],[1,1],[-1,-1],[1,1],[-1,1]].forEach(function (ab) { data.push.apply(data, corner(ab[0], ab[1]).concat(f)); });
  });
  var buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer); gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(data), gl.STATIC_DRAW);
  var p = gl.getAttribLocation(program, 'p'), nl = gl.getAttribLocation(program, 'n');
  gl.enableVertexAttribArray(p); gl.vertexAttribPointer(p, 3, gl.FLOAT, false, 24, 0);
  gl.enableVertexAttribArray(nl); gl.vertexAttribPointer(nl, 3, gl.FLOAT, false, 24, 12);
  var t = gl.getUniformLocation(program, 't'), o = gl.getUniformLocation(program, 'o'), a = gl.getUniformLocation(program, 'a');
  gl.enable(gl.DEPTH_TEST);
  gl.viewport(0, 0, canvas.width, canvas.height);
  phase(function (now) {
    gl.clearColor(0.06, 0.12, 0.19, 1); gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.uniform1f(a, canvas.width / canvas.height);
    for (var y = 0; y < 20; y++) for (var x = 0; x < 20; x++) {
      gl.uniform1f(t, now / 700 + x * 0.3 + y * 0.2);
      gl.uniform2f(o, -0.95 + x * 0.1, -0.95 + y * 0.1);
      gl.drawArrays(gl.TRIANGLES, 0, 36);
    }
  }, done);
}

addEventListener('load', function () {
  twoD(function (fps2d) {
    webgl(function (fpsgl) {
      report('2d:' + fps2d.toFixed(2) + ',gl:' + fpsgl.toFixed(2) + ',size:' + innerWidth + 'x' + innerHeight);
    });
  });
});
</script></body></html>
)HTML";

}  // namespace

void RegisterBenchPageRoutes(PortalServer::State& state)
{
    // Each WebGL frame makes 400 draw calls, a 20 by 20 grid of one 36-vertex cube (six faces of
    // two triangles). A vertex is six floats, position then normal, hence the 24-byte stride with
    // the normal at byte 12; x is divided by the aspect ratio so the cubes are not stretched.
    state.server->Get("/fps.html", [](const httplib::Request&, httplib::Response& res) {
        // The verdict is set before the reply, as in the other handlers here, so the request log
        // names the page served.
        SetVerdict("fps_page");
        // In the 2D phase, one 32-pixel sprite is drawn once off-screen and stamped 2,500 times a
        // frame, offset by 16 pixels so it is centred; each sprite bounces by flipping its speed's
        // sign once it passes an edge.
        ReplyHtml(res, kFpsPage);
    });
    state.server->Get("/fps-enter.html", [](const httplib::Request&, httplib::Response& res) {
        SetVerdict("fps_enter");
        // slice(1) drops the leading "?", so "/fps-enter.html?seconds=5" goes on to
        // "/fps.html?do=entergame&seconds=5"; with no query the address ends in "&" and the page
        // measures for 10 seconds.
        ReplyHtml(res, "<!doctype html><html><head><meta charset=\"utf-8\"><title>fps</title></head><body><script>"
                       "location.href = '/fps.html?do=entergame&' + location.search.slice(1);</script></body></html>");
    });
}

}  // namespace portal
