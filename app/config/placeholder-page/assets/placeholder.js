// Stands in for the page until the real one is built: shows the pill's shape.
document.getElementById("root").textContent = "murrelet";
