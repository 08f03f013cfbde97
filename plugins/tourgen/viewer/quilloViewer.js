var quilloViewer = { insert: function () {} };
