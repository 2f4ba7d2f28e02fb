// Live view of the device's displays over the /api/screen/ws WebSocket. The device's own page
// uses it, and so does the simulated board's page, which loads it from the device.
//
// Each binary message is one frame of the chosen display, run-length coded: a control byte with
// bit 7 clear repeats the block that follows that many times; with bit 7 set, that many
// (control & 0x7F) blocks follow as they are. Front blocks are one pixel (blue, green, red);
// back blocks are two bytes of 4-bit grey pixels (even pixel in the low nibble).
"use strict";

(function (global) {
  const DISPLAYS = [
    { name: "Front", width: 72, height: 16, block: 3, size: 72 * 16 * 3 },
    { name: "Back", width: 160, height: 80, block: 2, size: 160 * 80 / 2 },
  ];
  const RECONNECT_MS = 2000;

  // The frame, or null when the message is not a whole frame of that display.
  function decode(bytes, display) {
    const d = DISPLAYS[display];
    const out = new Uint8Array(d.size);
    let at = 0;
    let n = 0;
    while (at < bytes.length) {
      const control = bytes[at++];
      const count = control & 0x7f;
      const take = control & 0x80 ? count * d.block : d.block;
      if (count === 0 || at + take > bytes.length) return null;
      if (control & 0x80) {
        if (n + take > d.size) return null;
        out.set(bytes.subarray(at, at + take), n);
        n += take;
      } else {
        if (n + count * d.block > d.size) return null;
        for (let i = 0; i < count; i++, n += d.block) out.set(bytes.subarray(at, at + take), n);
      }
      at += take;
    }
    return n === d.size ? out : null;
  }

  // RGBA pixels of a decoded frame.
  function pixels(frame, display, rgba) {
    const d = DISPLAYS[display];
    for (let i = 0; i < d.width * d.height; i++) {
      let r, g, b;
      if (display === 0) {
        b = frame[i * 3];
        g = frame[i * 3 + 1];
        r = frame[i * 3 + 2];
      } else {
        const byte = frame[i >> 1];
        r = g = b = ((i & 1 ? byte >> 4 : byte) & 0x0f) * 17;
      }
      rgba[i * 4] = r;
      rgba[i * 4 + 1] = g;
      rgba[i * 4 + 2] = b;
      rgba[i * 4 + 3] = 255;
    }
  }

  // options: url (the WebSocket's address, or a function that gives it at each connection), scale (pixels per device pixel), onstate (called
  // with a one-line description whenever it changes).
  class ScreenView {
    constructor(canvas, options) {
      this.canvas = canvas;
      this.url = options.url;
      this.scale = options.scale || 4;
      this.onstate = options.onstate || (() => {});
      this.display = 0;
      this.frames = 0;
      this.bytes = 0;
      this.reply = "";
      this.socket = null;
      this.stopped = true;
      this.rate = 0;
      this.rateFrames = 0;
      this.rateBytes = 0;
      this.rateAt = performance.now();
      this.bufferCanvas = document.createElement("canvas");
      this.resize();
    }

    start() {
      this.stopped = false;
      this.connect();
      this.timer = setInterval(() => this.measure(), 1000);
    }

    stop() {
      this.stopped = true;
      clearInterval(this.timer);
      if (this.socket) this.socket.close();
    }

    // 0 front, 1 back.
    show(display) {
      this.display = display;
      this.resize();
      this.send();
    }

    resize() {
      const d = DISPLAYS[this.display];
      this.canvas.width = d.width * this.scale;
      this.canvas.height = d.height * this.scale;
      this.bufferCanvas.width = d.width;
      this.bufferCanvas.height = d.height;
      this.image = new ImageData(d.width, d.height);
      const context = this.canvas.getContext("2d");
      context.fillStyle = "#000";
      context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    }

    send() {
      if (this.socket && this.socket.readyState === WebSocket.OPEN) {
        this.socket.send(JSON.stringify({ display: this.display }));
      }
    }

    connect() {
      const socket = new WebSocket(typeof this.url === "function" ? this.url() : this.url);
      this.socket = socket;
      socket.binaryType = "arraybuffer";
      socket.onopen = () => {
        this.state("connected");
        this.send();
      };
      socket.onclose = () => {
        if (this.socket !== socket) return;
        this.socket = null;
        this.state(this.reply === "" ? "not available" : "disconnected");
        if (!this.stopped) setTimeout(() => this.connect(), RECONNECT_MS);
      };
      socket.onmessage = (event) => {
        if (typeof event.data === "string") {
          this.reply = event.data;
          this.state(event.data);
          return;
        }
        const frame = decode(new Uint8Array(event.data), this.display);
        if (!frame) return;  // a frame of the display shown before the last choice
        this.frames++;
        this.bytes += event.data.byteLength;
        this.rateFrames++;
        this.rateBytes += event.data.byteLength;
        this.draw(frame);
      };
    }

    draw(frame) {
      pixels(frame, this.display, this.image.data);
      this.bufferCanvas.getContext("2d").putImageData(this.image, 0, 0);
      const context = this.canvas.getContext("2d");
      context.imageSmoothingEnabled = false;
      context.drawImage(this.bufferCanvas, 0, 0, this.canvas.width, this.canvas.height);
    }

    measure() {
      const now = performance.now();
      const seconds = (now - this.rateAt) / 1000;
      this.rate = this.rateFrames / seconds;
      this.byteRate = this.rateBytes / seconds;
      this.rateFrames = 0;
      this.rateBytes = 0;
      this.rateAt = now;
      if (this.socket && this.socket.readyState === WebSocket.OPEN) this.state(this.reply);
    }

    state(text) {
      const d = DISPLAYS[this.display];
      const rate = this.rate ? ` · ${this.rate.toFixed(1)} frames/s, ${(this.byteRate / 1024).toFixed(1)} KiB/s` : "";
      this.onstate(`${d.name} display · ${text}${rate}`);
    }
  }

  global.DovaScreen = { ScreenView, decode, DISPLAYS };
})(window);
