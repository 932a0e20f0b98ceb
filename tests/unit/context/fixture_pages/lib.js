console.log("shared library");
