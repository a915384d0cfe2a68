"use strict";
// Shows the blocked domain named after "#" as text, never as markup.
document.getElementById("site").textContent = decodeURIComponent(location.hash.slice(1));
